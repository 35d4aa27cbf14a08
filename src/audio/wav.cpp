#include "audio/wav.hpp"

#include <cmath>
#include <string_view>

#include "audio/resample.hpp"

namespace audio {
namespace {

constexpr std::size_t kHeaderSize = 44;

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_tag(std::uint8_t* at, std::string_view tag) {
  for (std::size_t i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  if (sample < -1.0f) sample = -1.0f;
  if (sample > 1.0f) sample = 1.0f;
  float scaled = sample * 32767.0f;
  if (scaled < -32768.0f) scaled = -32768.0f;
  if (scaled > 32767.0f) scaled = 32767.0f;
  return static_cast<std::int16_t>(scaled);
}

std::vector<std::uint8_t> encode_wav(std::span<const float> samples) {
  constexpr std::uint16_t kChannels = 1;
  constexpr std::uint16_t kBytesPerSample = 2;

  std::vector<std::uint8_t> out(kHeaderSize + kBytesPerSample * samples.size());
  std::uint8_t* h = out.data();
  put_tag(h, "RIFF");
  put_tag(h + 8, "WAVE");
  put_tag(h + 12, "fmt ");
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, kChannels);
  put_u32(h + 24, kTargetRate);
  put_u32(h + 28, kTargetRate * kChannels * kBytesPerSample);
  put_u16(h + 32, kChannels * kBytesPerSample);
  put_u16(h + 34, 16);
  put_tag(h + 36, "data");

  std::uint8_t* at = h + kHeaderSize;
  for (const float sample : samples) {
    put_u16(at, static_cast<std::uint16_t>(to_i16(sample)));
    at += kBytesPerSample;
  }

  // A recording is at most a few minutes long, far below the 4 GiB that RIFF lengths can hold.
  const auto data_size = static_cast<std::uint32_t>(out.size() - kHeaderSize);
  put_u32(h + 4, data_size + 36);
  put_u32(h + 40, data_size);
  return out;
}

}  // namespace audio

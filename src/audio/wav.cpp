/*
 * Writes and reads the 16 kHz mono 16-bit PCM WAV files of recordings. `encode_wav` builds a file
 * in one go, while `WavStream` keeps a zeroed 44-byte header in front of the samples as they
 * arrive and fills it in at `finish`. Both use `write_samples` and `write_header`, so the two
 * produce the same bytes. `decode_wav` walks the RIFF chunks, takes the sample width from the fmt
 * chunk through `read_format`, and converts the first data chunk that follows it.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "audio/resample.hpp"

namespace audio {
namespace {

// Made up of 12 bytes of RIFF/WAVE, 8 + 16 for the fmt chunk and 8 for the data chunk's header.
constexpr std::size_t kHeaderSize = 44;

// RIFF fields are little-endian, so 0x1234 is stored as 0x34 then 0x12.
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes exactly four bytes, so `tag` must hold at least four characters.
void put_tag(std::uint8_t* at, std::string_view tag) {
  for (std::size_t i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(tag[i]);
}

std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

bool is_tag(const std::uint8_t* at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), at,
                    [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; });
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The sample width the "fmt " chunk allows, or why it does not.
std::expected<std::uint16_t, std::string> read_format(std::span<const std::uint8_t> chunk) {
  // The format code sits at offset 0 and bits per sample at offset 14 of the chunk body.
  if (chunk.size() < 16) return std::unexpected("the fmt chunk is too short");
  std::uint16_t format = get_u16(chunk.data());
  const std::uint16_t bits = get_u16(chunk.data() + 14);
  if (format == kFormatExtensible) {
    // The sub-format's GUID begins with the plain format code.
    if (chunk.size() < 40) return std::unexpected("the extensible fmt chunk is too short");
    // The GUID starts at offset 24 of an extensible chunk, which is 40 bytes long in all.
    format = get_u16(chunk.data() + 24);
  }
  // Float is tested before the PCM check so its message names it plainly.
  if (format == kFormatFloat) return std::unexpected("float samples are not supported");
  if (format != kFormatPcm)
    return std::unexpected(fmt::format("sample format {} is not PCM", format));
  if (bits != 8 && bits != 16)
    return std::unexpected(fmt::format("{}-bit samples are not supported", bits));
  return bits;
}

}  // namespace

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  if (sample < -1.0f) sample = -1.0f;
  if (sample > 1.0f) sample = 1.0f;
  // 0.5 becomes 16383.5 and truncates to 16383, while -1 gives -32767.
  float scaled = sample * 32767.0f;
  if (scaled < -32768.0f) scaled = -32768.0f;
  if (scaled > 32767.0f) scaled = 32767.0f;
  return static_cast<std::int16_t>(scaled);
}

namespace {

constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBytesPerSample = 2;

// The header of a file whose data chunk holds `data_size` bytes. A recording is at most a few
// minutes long, far below the 4 GiB that RIFF lengths can hold.
void write_header(std::uint8_t* h, std::uint32_t data_size) {
  put_tag(h, "RIFF");
  // The RIFF length counts everything after its own 8 bytes: 44 - 8 = 36 header bytes plus the
  // data.
  put_u32(h + 4, data_size + 36);
  put_tag(h + 8, "WAVE");
  put_tag(h + 12, "fmt ");
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, kChannels);
  put_u32(h + 24, kTargetRate);
  // 16000 × 1 × 2 = 32000 bytes per second, and a block align of 2.
  put_u32(h + 28, kTargetRate * kChannels * kBytesPerSample);
  put_u16(h + 32, kChannels * kBytesPerSample);
  put_u16(h + 34, 16);
  put_tag(h + 36, "data");
  put_u32(h + 40, data_size);
}

void write_samples(std::uint8_t* at, std::span<const float> samples) {
  for (const float sample : samples) {
    put_u16(at, static_cast<std::uint16_t>(to_i16(sample)));
    at += kBytesPerSample;
  }
}

}  // namespace

std::vector<std::uint8_t> encode_wav(std::span<const float> samples) {
  // For example, 3 samples give 44 + 6 = 50 bytes.
  std::vector<std::uint8_t> out(kHeaderSize + kBytesPerSample * samples.size());
  write_samples(out.data() + kHeaderSize, samples);
  write_header(out.data(), static_cast<std::uint32_t>(out.size() - kHeaderSize));
  return out;
}

// The header stays zero until `finish` writes it.
WavStream::WavStream() : bytes_(kHeaderSize) {}

void WavStream::push(std::span<const float> samples) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + kBytesPerSample * samples.size());
  write_samples(bytes_.data() + at, samples);
}

std::vector<std::uint8_t> WavStream::finish() {
  write_header(bytes_.data(), static_cast<std::uint32_t>(bytes_.size() - kHeaderSize));
  return std::move(bytes_);
}

std::expected<std::vector<float>, std::string> decode_wav(std::span<const std::uint8_t> file) {
  if (file.size() < 12 || !is_tag(file.data(), "RIFF")) return std::unexpected("not a RIFF file");
  if (!is_tag(file.data() + 8, "WAVE")) return std::unexpected("not a WAVE file");
  std::optional<std::uint16_t> bits;
  // The RIFF length is not trusted (streaming writers leave it open); the chunks are walked over
  // the bytes that are actually there.
  for (std::size_t at = 12; file.size() - at >= 8;) {
    const std::uint8_t* header = file.data() + at;
    const std::size_t size = get_u32(header + 4);
    at += 8;
    const std::size_t left = file.size() - at;
    if (is_tag(header, "fmt ")) {
      if (size > left) return std::unexpected("the fmt chunk is cut short");
      auto width = read_format(file.subspan(at, size));
      if (!width) return std::unexpected(width.error());
      bits = *width;
    } else if (is_tag(header, "data")) {
      if (!bits) return std::unexpected("the data chunk comes before the fmt chunk");
      if (size > left) return std::unexpected("the data chunk is cut short");
      // `read_format` only lets 8 or 16 bits through, so the width is 1 or 2 bytes.
      const std::size_t width = *bits / 8;
      if (size % width != 0) return std::unexpected("the data chunk ends inside a sample");
      std::vector<float> samples(size / width);
      const std::uint8_t* data = file.data() + at;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // 8-bit WAV is unsigned around 128. Byte 0 gives -128, about -0.0039 after the division,
        // and the 16-bit value 32767 gives exactly 1.0.
        const int value = width == 1 ? static_cast<int>(data[i]) - 128
                                     : static_cast<std::int16_t>(get_u16(data + 2 * i));
        samples[i] = static_cast<float>(value) / 32767.0f;
      }
      return samples;
    }
    // A chunk that runs past the end of the file stops the walk, and the result is one of the
    // errors below.
    if (size > left) break;
    at += size + (size & 1);  // chunks are padded to an even length
  }
  // A fmt chunk with no data chunk after it ends up as "no data chunk".
  if (!bits) return std::unexpected("no fmt chunk");
  return std::unexpected("no data chunk");
}

}  // namespace audio

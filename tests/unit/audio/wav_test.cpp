#include "audio/wav.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The header of a file with `n` samples, written out field by field.
Bytes expected_header(std::uint32_t n) {
  Bytes h;
  put(h, "RIFF");
  put(h, 36 + 2 * n, 4);
  put(h, "WAVE");
  put(h, "fmt ");
  put(h, 16, 4);      // format chunk length
  put(h, 1, 2);       // PCM
  put(h, 1, 2);       // mono
  put(h, 16'000, 4);  // sample rate
  put(h, 32'000, 4);  // bytes per second
  put(h, 2, 2);       // bytes per frame
  put(h, 16, 2);      // bits per sample
  put(h, "data");
  put(h, 2 * n, 4);
  return h;
}

TEST(Wav, EmptyRecordingIsTheBareHeader) {
  // clang-format off
  const Bytes expected = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0,
      'd', 'a', 't', 'a', 0, 0, 0, 0,
  };
  // clang-format on
  const Bytes wav = audio::encode_wav({});
  EXPECT_EQ(wav, expected);
  EXPECT_EQ(expected_header(0), expected);
}

TEST(Wav, OneFullScaleSample) {
  const float one[] = {1.0f};
  const Bytes wav = audio::encode_wav(one);
  ASSERT_EQ(wav.size(), 46u);
  EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), expected_header(1));
  EXPECT_EQ(wav[44], 0xFF);
  EXPECT_EQ(wav[45], 0x7F);
}

TEST(Wav, SamplesFollowTheHeaderInOrderLittleEndian) {
  const float samples[] = {-1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f, -0.25f};
  const Bytes wav = audio::encode_wav(samples);
  Bytes expected = expected_header(5);
  for (const std::int16_t v : {-32767, 16383, 0, 32767, -8191}) {
    put(expected, static_cast<std::uint16_t>(v), 2);
  }
  EXPECT_EQ(wav, expected);
}

struct SampleCase {
  float in;
  std::int16_t out;
};

TEST(Wav, SampleConversionClampsScalesAndTruncates) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const SampleCase cases[] = {
      {1.0f, 32767},  {-1.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
      {-0.00002f, 0}, {0.00002f, 0},   {2.0f, 32767}, {-2.0f, -32767},
      {inf, 32767},   {-inf, -32767},  {0.0f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::to_i16(c.in), c.out) << c.in;
}

}  // namespace

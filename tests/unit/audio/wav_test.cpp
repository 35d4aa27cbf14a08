/*
 * Checks encode_wav, which writes the 16 kHz mono 16-bit WAV, the float-to-int16 rule to_i16, and
 * the reader decode_wav. expected_header spells out the 44-byte header field by field for the
 * writer tests. WavFile builds input files chunk by chunk with chained calls, so each reader case
 * can vary one field or chunk. Reader tests cover a round trip, the layouts it accepts, and each
 * error message it returns, matched word for word.
 */
#include "audio/wav.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `size` bytes of value, least significant first.
void put(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends a four-character chunk tag without its terminating null.
void put(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The header of a file with `n` samples, written out field by field.
Bytes expected_header(std::uint32_t n) {
  Bytes h;
  put(h, "RIFF");
  // The RIFF length counts everything after the first 8 bytes: 36 header bytes plus 2 per sample.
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
  // The literal bytes also check expected_header itself, so the other tests can rely on it.
  EXPECT_EQ(expected_header(0), expected);
}

TEST(Wav, OneFullScaleSample) {
  const float one[] = {1.0f};
  const Bytes wav = audio::encode_wav(one);
  // 44 header bytes plus one 2-byte sample. 1.0 becomes 32767, written as FF 7F.
  ASSERT_EQ(wav.size(), 46u);
  EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), expected_header(1));
  EXPECT_EQ(wav[44], 0xFF);
  EXPECT_EQ(wav[45], 0x7F);
}

TEST(Wav, SamplesFollowTheHeaderInOrderLittleEndian) {
  // Trace: −1 gives −32767 and 0.5 gives 16383, truncated from 16383.5. NaN gives 0, 2.0 clamps to
  // 32767, and −0.25 gives −8191, from −8191.75.
  const float samples[] = {-1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f, -0.25f};
  const Bytes wav = audio::encode_wav(samples);
  Bytes expected = expected_header(5);
  // The cast to uint16 keeps the two's-complement bit pattern of negative values.
  for (const std::int16_t v : {-32767, 16383, 0, 32767, -8191}) {
    put(expected, static_cast<std::uint16_t>(v), 2);
  }
  EXPECT_EQ(wav, expected);
}

struct SampleCase {
  float in;
  std::int16_t out;
};

// Scaling is by 32767, so −1 maps to −32767, not −32768. ±0.00002 × 32767 is about ±0.66, which
// truncates to 0. Infinities clamp, and NaN gives 0.
TEST(Wav, SampleConversionClampsScalesAndTruncates) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const SampleCase cases[] = {
      {1.0f, 32767},  {-1.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
      {-0.00002f, 0}, {0.00002f, 0},   {2.0f, 32767}, {-2.0f, -32767},
      {inf, 32767},   {-inf, -32767},  {0.0f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::to_i16(c.in), c.out) << c.in;
}

// A file built chunk by chunk, for the reader's cases.
struct WavFile {
  Bytes bytes;
  // Each helper appends its bytes and returns *this, so a whole file reads as one chain.
  WavFile& tag(const char* t) { return put(bytes, t), *this; }
  WavFile& u16(std::uint32_t v) { return put(bytes, v, 2), *this; }
  WavFile& u32(std::uint32_t v) { return put(bytes, v, 4), *this; }
  WavFile& raw(Bytes more) { return bytes.insert(bytes.end(), more.begin(), more.end()), *this; }
  // "RIFF", a length, "WAVE".
  static WavFile riff() { return WavFile{}.tag("RIFF").u32(0).tag("WAVE"); }
  // A 16-byte "fmt " chunk.
  WavFile& fmt(std::uint16_t format, std::uint16_t channels, std::uint16_t bits) {
    // The rate is 44100, and byte rate and block align are 0. The accepted cases show the reader
    // takes these values as they are.
    return tag("fmt ").u32(16).u16(format).u16(channels).u32(44'100).u32(0).u16(0).u16(bits);
  }
};

TEST(WavReader, ReadsBackWhatTheEncoderWrote) {
  const float samples[] = {-1.0f, 0.5f, 0.0f, 0.25f, -0.125f};
  // The reader divides by 32767, so a round trip yields to_i16(x) / 32767 rather than x.
  auto decoded = audio::decode_wav(audio::encode_wav(samples));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_FLOAT_EQ((*decoded)[i], audio::to_i16(samples[i]) / 32767.0f) << i;
  EXPECT_EQ(audio::decode_wav(audio::encode_wav({})).value().size(), 0u);
}

TEST(WavReader, SampleWidthsLayoutsAndChunksItAccepts) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"16-bit, full scale both ways, divided by 32767",
       WavFile::riff().fmt(1, 1, 16).tag("data").u32(6).u16(0x7FFF).u16(0x8000).u16(1).bytes,
       {1.0f, -32768.0f / 32767.0f, 1.0f / 32767.0f}},
      {"8-bit, widened as the byte minus 128",
       WavFile::riff().fmt(1, 1, 8).tag("data").u32(3).raw({0, 128, 255}).tag("pad!").bytes,
       {-128.0f / 32767.0f, 0.0f, 127.0f / 32767.0f}},
      {"stereo at another rate: every sample counts as one",
       WavFile::riff().fmt(1, 2, 16).tag("data").u32(4).u16(2).u16(3).bytes,
       {2.0f / 32767.0f, 3.0f / 32767.0f}},
      {"an odd-sized chunk before fmt, padded to even length",
       WavFile::riff()
           .tag("LIST")
           .u32(3)
           .raw({1, 2, 3, 0})
           .fmt(1, 1, 16)
           .tag("data")
           .u32(2)
           .u16(5)
           .bytes,
       {5.0f / 32767.0f}},
      {"extensible format with the PCM sub-format",
       WavFile::riff()
           .tag("fmt ")
           .u32(40)
           .u16(0xFFFE)
           .u16(1)
           .u32(16'000)
           .u32(32'000)
           .u16(2)
           .u16(16)
           .u16(22)
           .u16(16)
           .u32(4)
           .u16(1)
           .raw(Bytes(14, 0))
           .tag("data")
           .u32(2)
           .u16(7)
           .bytes,
       {7.0f / 32767.0f}},
  };
  for (const auto& c : cases) {
    auto decoded = audio::decode_wav(c.file);
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
    EXPECT_THAT(*decoded, testing::Pointwise(testing::FloatEq(), c.samples)) << c.what;
  }
}

TEST(WavReader, RefusesWhatIsNotIntegerPcmOf8Or16BitsOrIsCutShort) {
  struct Case {
    Bytes file;
    std::string error;
  };
  // Each file trips a different check. A 14-byte fmt is too short, while a 16-byte fmt with 2
  // bytes present is cut short. Data claiming 8 bytes with 2 present is cut short, and 3 bytes of
  // 16-bit data end inside a sample.
  const Case cases[] = {
      {Bytes{}, "not a RIFF file"},
      {WavFile{}.tag("RIFX").u32(0).tag("WAVE").bytes, "not a RIFF file"},
      {WavFile{}.tag("RIFF").u32(0).tag("AVI ").bytes, "not a WAVE file"},
      {WavFile::riff().tag("data").u32(2).u16(1).bytes,
       "the data chunk comes before the fmt chunk"},
      {WavFile::riff().bytes, "no fmt chunk"},
      {WavFile::riff().fmt(1, 1, 16).bytes, "no data chunk"},
      {WavFile::riff().tag("fmt ").u32(14).u16(1).u16(1).u32(16'000).u32(0).u16(0).bytes,
       "the fmt chunk is too short"},
      {WavFile::riff().tag("fmt ").u32(16).u16(1).bytes, "the fmt chunk is cut short"},
      {WavFile::riff().fmt(3, 1, 32).tag("data").u32(4).u32(0).bytes,
       "float samples are not supported"},
      {WavFile::riff().fmt(1, 1, 24).tag("data").u32(3).raw({0, 0, 0}).bytes,
       "24-bit samples are not supported"},
      {WavFile::riff().fmt(1, 1, 32).tag("data").u32(4).u32(0).bytes,
       "32-bit samples are not supported"},
      {WavFile::riff().fmt(2, 1, 4).tag("data").u32(0).bytes, "sample format 2 is not PCM"},
      {WavFile::riff().fmt(1, 1, 16).tag("data").u32(8).u16(1).bytes,
       "the data chunk is cut short"},
      {WavFile::riff().fmt(1, 1, 16).tag("data").u32(3).raw({1, 2, 3}).bytes,
       "the data chunk ends inside a sample"},
  };
  for (const auto& c : cases) {
    auto decoded = audio::decode_wav(c.file);
    ASSERT_FALSE(decoded.has_value()) << c.error;
    // The messages are compared exactly, so any rewording of the reader's errors must be made here
    // too.
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace

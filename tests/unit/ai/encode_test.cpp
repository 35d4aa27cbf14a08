/*
 * Tests how captured float samples become upload bytes for a preset id. Only the exact built-in id
 * gets Ogg Opus; every other id gets WAV. A file built during capture is reused only when its kind
 * matches what the preset now wants, and otherwise the samples are encoded afresh. Single-byte
 * marker files show which path was taken.
 */
#include "ai/encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/opus.hpp"
#include "audio/wav.hpp"

namespace {

// The samples assume 16000 per second, so 1000 samples of a 440 Hz tone last 62.5 ms.
std::vector<float> sine(std::size_t n, double hz, double amplitude) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000));
  return samples;
}

TEST(EncodeForPreset, OnlyAnOpusPresetGivesOggOpus) {
  const auto samples = sine(1000, 440, 0.5);

  const auto builtin = ai::encode_for_preset("quillowind", samples);
  ASSERT_TRUE(builtin.has_value());
  EXPECT_TRUE(builtin->opus);
  EXPECT_EQ(builtin->bytes, audio::opus::encode(samples).value());

  // The id match is exact: a capitalised id and the empty id fall back to WAV, like an unknown
  // preset.
  for (const char* id : {"whisper-cpp", "no-such-preset", "Quillowind", ""}) {
    const auto other = ai::encode_for_preset(id, samples);
    ASSERT_TRUE(other.has_value()) << id;
    EXPECT_FALSE(other->opus) << id;
    EXPECT_EQ(other->bytes, audio::encode_wav(samples)) << id;
  }
}

// A stopped recording carries the file built while it was captured only when the preset it
// was started for still holds; a recording whose provider changed meanwhile, or whose file was
// not built, is encoded now. Marker bytes show which file went out.
TEST(EncodeCaptured, UsesTheFileBuiltDuringCaptureOnlyWhenItIsOfTheRightKind) {
  const auto samples = sine(1000, 440, 0.5);
  const std::vector<std::uint8_t> built_wav = {'W'};
  const std::vector<std::uint8_t> built_opus = {'O'};
  struct Case {
    const char* preset;
    bool has_wav;
    bool has_opus;
    bool opus;
    std::vector<std::uint8_t> expected;
  };
  // Row two has only a WAV built for the Opus preset, so Opus is encoded now; row four is the
  // reverse, so WAV is encoded now.
  const Case cases[] = {
      {"quillowind", true, true, true, built_opus},
      {"quillowind", true, false, true, audio::opus::encode(samples).value()},
      {"whisper-cpp", true, true, false, built_wav},
      {"whisper-cpp", false, true, false, audio::encode_wav(samples)},
      {"no-such-preset", false, false, false, audio::encode_wav(samples)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + (c.has_wav ? " wav" : "") + (c.has_opus ? " opus" : ""));
    // Both prebuilt files start empty; each case fills in only the ones it names.
    audio::Captured captured{samples, 62, std::nullopt, std::nullopt};
    if (c.has_wav) captured.wav = built_wav;
    if (c.has_opus) captured.ogg_opus = built_opus;
    auto encoded = ai::encode_captured(c.preset, captured);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->opus, c.opus);
    EXPECT_EQ(encoded->bytes, c.expected);
  }
  EXPECT_TRUE(ai::uses_opus("quillowind"));
  EXPECT_FALSE(ai::uses_opus("whisper-cpp"));
}

}  // namespace

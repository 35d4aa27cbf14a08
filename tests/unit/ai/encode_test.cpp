#include "ai/encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/opus.hpp"
#include "audio/wav.hpp"

namespace {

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

  for (const char* id : {"whisper-cpp", "no-such-preset", "Quillowind", ""}) {
    const auto other = ai::encode_for_preset(id, samples);
    ASSERT_TRUE(other.has_value()) << id;
    EXPECT_FALSE(other->opus) << id;
    EXPECT_EQ(other->bytes, audio::encode_wav(samples)) << id;
  }
}

}  // namespace

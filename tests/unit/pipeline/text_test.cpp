#include "pipeline/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string repeat(std::string_view value, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    if (i) out += ' ';
    out += value;
  }
  return out;
}

std::size_t value_count(const std::string& peaks) {
  return peaks.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(peaks, ' ')) + 1;
}

TEST(Peaks, NoSamplesGiveTheEmptyText) {
  EXPECT_EQ(pipeline::peaks({}), "");
}

TEST(Peaks, SingleSamplesAreScaledBySquareRoot) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.25f, "127"},
      {-0.25f, "127"},
      {0.0f, "0"},
      {1.0f, "255"},
      {-1.0f, "255"},
      {4.0f, "255"},
      {-4.0f, "255"},
      {inf, "255"},
      {-inf, "255"},
      {0.01f, "25"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const Case& c : cases) {
    const float samples[] = {c.sample};
    EXPECT_EQ(pipeline::peaks(samples), c.expected) << "sample " << c.sample;
  }
}

TEST(Peaks, FullScaleAlternatingGives56Maxima) {
  std::vector<float> samples(56);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? -1.0f : 1.0f;
  EXPECT_EQ(pipeline::peaks(samples), repeat("255", 56));
}

TEST(Peaks, BucketsAreCeilingSizedAndTheLastMayBeShort) {
  // 57 samples: buckets of 2, the 29th holding the last sample alone.
  std::vector<float> samples(57, 0.0f);
  samples.back() = -1.0f;
  EXPECT_EQ(pipeline::peaks(samples), repeat("0", 28) + " 255");

  // 100 samples: 50 buckets of 2, not 56.
  std::vector<float> hundred(100, 0.0f);
  hundred[1] = 1.0f;
  hundred[2] = 0.25f;
  hundred[99] = -0.25f;
  const std::string out = pipeline::peaks(hundred);
  EXPECT_EQ(value_count(out), 50u);
  EXPECT_EQ(out, "255 127 " + repeat("0", 47) + " 127");

  std::vector<float> many(56 * 1000 + 1, 0.5f);
  EXPECT_EQ(value_count(pipeline::peaks(many)), 56u);
}

TEST(Peaks, NanIsIgnoredWhereverItStands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 112 samples make buckets of 2: NaN both before and after the real peak.
  std::vector<float> samples;
  for (int i = 0; i < 28; ++i) {
    samples.insert(samples.end(), {nan, 0.25f});
    samples.insert(samples.end(), {-0.25f, nan});
  }
  EXPECT_EQ(pipeline::peaks(samples), repeat("127", 56));
}

}  // namespace

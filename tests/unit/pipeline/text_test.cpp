#include "pipeline/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

TEST(WordCount, CountsByTheTable) {
  struct Case {
    std::string_view text;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      // Alphabetic runs and their joiners.
      {""sv, 0},
      {"hello world"sv, 2},
      {"don't"sv, 1},
      {"state-of-the-art"sv, 1},
      {"it\u2019s"sv, 1},
      {"-abc"sv, 1},
      {"abc - def"sv, 2},
      {"rock'n'roll"sv, 1},
      {"a--b"sv, 1},
      {"abc' def-"sv, 2},
      {"a -b"sv, 2},
      {"a_b"sv, 2},
      {"a\0b"sv, 2},
      {"  \t\n"sv, 0},
      {"hi 👍 there"sv, 2},
      // Digits and numbers.
      {"3.14"sv, 2},
      {"e2e"sv, 1},
      {"°C"sv, 1},
      {"½"sv, 1},
      {"²"sv, 1},
      {"©ª"sv, 1},
      {"٣٤ ٥"sv, 2},
      {"Ⅻ"sv, 1},
      // Scripts written without spaces: one word per character, and a run never goes through one.
      {"你好世界"sv, 4},
      {"hello世界"sv, 3},
      {"ab世cd"sv, 3},
      {"a-世"sv, 2},
      {"日本語のテキスト"sv, 8},
      {"한국어"sv, 3},
      {"豈更"sv, 2},
      {"𠀀𠀀"sv, 2},
      {"ab𠀀cd"sv, 3},
      {"\U0002FA1D\U0002FA1D"sv, 2},
      // Just outside those ranges the characters are letters again and form one run.
      {"\U00030000\U00030000"sv, 1},
      {"ᄀ하ᄀ"sv, 3},
      {"ᄀᄂ"sv, 1},
      {"ㄱㄴ"sv, 1},
      {"ｶﾀｶﾅ"sv, 1},
      // Bytes that are not UTF-8 stand for U+FFFD, which is no letter.
      {"ab\xFF"
       "cd"sv,
       2},
      {"a\x80"
       "b"sv,
       2},
      {"a\xC1\x81"
       "b"sv,
       2},
      {"a\xED\xA0\x80"
       "b"sv,
       2},
      {"\xC3"sv, 0},
      {"abc\xE4\xBD"sv, 1},
      {"\xE4\xBD\xA0\xE4\xBD"sv, 1},
      {"don\xE2\x80"
       "t"sv,
       2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pipeline::word_count(c.text), c.expected)
        << "text: \"" << std::string(c.text) << "\"";
}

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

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

// Pieces glued together, without the spaces `repeat` puts between its values.
std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TranscriptCeiling, GrowsWithTheRecordingFromAFixedAllowance) {
  struct Case {
    std::int64_t duration_ms;
    std::size_t ceiling;
  };
  for (const Case c : {Case{0, 1000}, Case{-5, 1000}, Case{999, 1079}, Case{1500, 1120},
                       Case{10'000, 1800}, Case{295'000, 24'600}})
    EXPECT_EQ(pipeline::transcript_ceiling(c.duration_ms), c.ceiling) << c.duration_ms;
  // No overflow into a small ceiling, however long the length claims to be.
  EXPECT_GE(pipeline::transcript_ceiling(std::numeric_limits<std::int64_t>::max()), 24'600u);
}

// A text longer than the ceiling is cut within it at a word's end when one is near, never
// inside a character, and ends with "…" in the ceiling's last character: it is pasted and
// stored so, and must say that it goes on.
TEST(BoundTranscript, CutsEachTextAtAWordsEndWithinTheCeilingAndMarksIt) {
  struct Case {
    const char* name;
    std::string transcript;
    std::string output;
    std::string want_transcript;
    std::string want_output;
    bool cut;
  };
  // A recording of no length: the ceiling is the allowance, 1,000 characters.
  const std::string a1000 = times("a", 1000);
  const std::string a990 = times("a", 990);
  const Case cases[] = {
      {"at the ceiling", a1000, a1000, a1000, a1000, false},
      {"one over, one word", a1000 + "b", a1000 + "b", times("a", 999) + "…", times("a", 999) + "…",
       true},
      {"mid-word cut goes back to the word's start", a990 + " Jumps lazy", a990 + " Jumps lazy",
       a990 + " Jumps…", a990 + " Jumps…", true},
      {"punctuation stays with its word", a990 + " fox, jumps", a990 + " fox; jumps",
       a990 + " fox,…", a990 + " fox;…", true},
      {"letters of other scripts are parts of words", a990 + " café crème", a990 + " Straße über",
       a990 + " café…", a990 + " Straße…", true},
      {"joiners keep a word whole", a990 + " state-of-the-art", a990 + " don't-stop", a990 + "…",
       a990 + "…", true},
      {"no word's end within reach", times("a", 960) + " " + times("b", 100), times("c", 5000),
       times("a", 960) + " " + times("b", 38) + "…", times("c", 999) + "…", true},
      {"three-byte characters, each a word", times("语", 1001), times("语", 1001),
       times("语", 999) + "…", times("语", 999) + "…", true},
      {"four-byte characters", times("😀", 1500), "ok", times("😀", 999) + "…", "ok", true},
      {"mixed widths at the cut", times("a", 998) + "x语é😀", times("é", 998) + "y😀语",
       times("a", 998) + "x…", times("é", 998) + "y…", true},
      {"blanks at the cut are trimmed", times("a", 997) + " \n" + "bb", times("a", 999) + "\n\nb",
       times("a", 997) + "…", times("a", 999) + "…", true},
      {"only the output too long", "heard", times("x", 5000), "heard", times("x", 999) + "…", true},
      {"short texts stay as they are", "um hi", "Hi.", "um hi", "Hi.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai::Transcript t{c.transcript, c.output};
    EXPECT_EQ(pipeline::bound_transcript(t, 0), c.cut);
    EXPECT_EQ(t.transcript, c.want_transcript);
    EXPECT_EQ(t.output, c.want_output);
    for (const std::string& text : {t.transcript, t.output}) {
      EXPECT_TRUE(util::text::is_utf8(text));
      EXPECT_EQ(util::text::first_chars(text, 1000).size(), text.size()) << "over the ceiling";
    }
  }

  // A longer recording holds more.
  ai::Transcript t{times("w", 3'000'000), times("w", 3'000'000)};
  EXPECT_TRUE(pipeline::bound_transcript(t, 10'000));
  EXPECT_EQ(t.transcript, times("w", 1799) + "…");
  EXPECT_EQ(t.output, times("w", 1799) + "…");
}

}  // namespace

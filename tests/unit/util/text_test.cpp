#include "util/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"  two words \n", "two words"},
      {"\t\r\n\v\f x \v", "x"},
      {"\u00a0nbsp\u00a0", "nbsp"},            // NO-BREAK SPACE
      {"\u3000全角\u3000", "全角"},            // IDEOGRAPHIC SPACE
      {"\u2028\u2003em\u0085", "em"},          // LINE SEPARATOR, EM SPACE, NEXT LINE
      {"a \u00a0 b", "a \u00a0 b"},            // inside stays
      {" \u200bzw\u200b ", "\u200bzw\u200b"},  // ZERO WIDTH SPACE is not white space
      {"\u00a0\u3000 \n", ""},                 // nothing but white space
      {" \xff bad\xc3 ", "\xff bad\xc3"},      // ill-formed bytes stop the trimming
      {"é ", "é"},                             // a multi-byte letter before the space
  };
  for (const auto& c : cases) EXPECT_EQ(util::text::trim_unicode(c.in), c.out) << c.in;
}

TEST(DecodeLossy, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"语é", "语é"},
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\xE8\xAF", fffd},  // a cut three-byte sequence is one replacement
      {"\xE8\xAF"
       "a",
       fffd + "a"},
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::text::decode_lossy(c.in), c.out) << c.in;
}

TEST(FirstChars, CountsCodePointsNotBytes) {
  EXPECT_EQ(util::text::first_chars("语言识别", 2), "语言");
  EXPECT_EQ(util::text::first_chars("ab", 5), "ab");
  EXPECT_EQ(util::text::first_chars("é😀x", 2), "é😀");
  EXPECT_EQ(util::text::first_chars("abc", 0), "");
}

}  // namespace

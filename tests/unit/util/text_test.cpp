#include "util/text.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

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

TEST(Shorten, CutsOnACharacterAndSaysSo) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view shown;
  };
  const Case cases[] = {
      {"hello", 5, "hello"},     // fits exactly: nothing left out, no mark
      {"hello", 4, "hell…"},     //
      {"", 3, ""},               //
      {"语言识别", 2, "语言…"},  // three bytes a character
      {"é😀x", 2, "é😀…"},         // two and four bytes
      {"a😀", 1, "a…"},           // never half of the emoji
      {"abc", 0, "…"},           //
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::text::shorten(c.text, c.count), c.shown) << c.text << " " << c.count;
}

TEST(DropControls, KeepsLineBreaksAndTabsOnly) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"nul\0in\0side"sv, "nulinside"},
      {"\x01\x07\x08\x0b\x0c\x1b[31mred\x1b[0m\x1f", "[31mred[0m"},
      {"del\x7f", "del"},
      // C1 controls are two bytes in UTF-8; the letters around them stay whole.
      {"\xc2\x80x\xc2\x85y\xc2\x9b\xc2\x9f", "xy"},
      // The characters just past the C1 block are text.
      {"\xc2\xa0\xc2\xa9 é 语 😀", "\xc2\xa0\xc2\xa9 é 语 😀"},
      // Stray bytes are not read as controls.
      {"\xff\x80\xc2", "\xff\x80\xc2"},
      {"\0\0\0"sv, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::text::drop_controls(c.text), c.kept) << c.text;
}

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
    EXPECT_EQ(util::text::word_count(c.text), c.expected)
        << "text: \"" << std::string(c.text) << "\"";
}

// The recordings sweep leaves alone any file whose name fails this, so a false "yes" would
// compare garbage with stored names and a false "no" would keep orphans forever.
TEST(IsUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {""sv, true},
      {"take.wav"sv, true},
      {"录音 é 😀"sv, true},
      {"\x7F"sv, true},
      {"\xF4\x8F\xBF\xBF"sv, true},       // U+10FFFF, the last code point
      {"\xED\x9F\xBF"sv, true},           // U+D7FF, just below the surrogates
      {"\x80"sv, false},                  // a continuation byte alone
      {"\xC0\xAF"sv, false},              // overlong "/"
      {"\xE0\x80\xAF"sv, false},          // overlong, three bytes
      {"\xF0\x80\x80\xAF"sv, false},      // overlong, four bytes
      {"\xED\xA0\x80"sv, false},          // a surrogate
      {"\xF4\x90\x80\x80"sv, false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80"sv, false},  // a five-byte form
      {"ok\xE4\xBD"sv, false},            // cut short at the end
      {"\xE4\xBD"
       "a"sv,
       false},  // cut short by another character
  };
  for (const Case& c : cases)
    EXPECT_EQ(util::text::is_utf8(c.bytes), c.expected)
        << "bytes: \"" << util::text::decode_lossy(c.bytes) << "\"";
}

}  // namespace

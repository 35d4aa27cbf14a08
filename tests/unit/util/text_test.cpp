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

}  // namespace

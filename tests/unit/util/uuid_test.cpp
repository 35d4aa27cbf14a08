/*
 * Draws a thousand identifiers, requiring each to be lower-case hyphenated text with version digit
 * 4 and a variant digit of 8, 9, a or b, and all of them distinct.
 */
#include "util/uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace {

TEST(UuidTest, RandomVersion4InLowerCaseHyphenatedText) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = util::uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace

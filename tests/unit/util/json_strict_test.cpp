#include "util/json_strict.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace {

using util::json::Json;
using util::json::parse_strict;

struct Case {
  std::string text;
  // The reason of the failure; nullopt when the text reads.
  std::optional<std::string> error;
};

TEST(ParseStrict, RefusesRepeatedKeysAndTrailingText) {
  const Case cases[] = {
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":{"b":[{"c":1,"d":2,"c":3}]}})", "duplicate field `c`"},
      {R"([1,{"x":true,"y":null,"x":false}])", "duplicate field `x`"},
      // The same key in different objects is not a repetition.
      {R"({"a":{"x":1},"b":{"x":2},"x":3})", std::nullopt},
      {R"([{"a":1},{"a":2}])", std::nullopt},
      {R"({"a":1,"A":2})", std::nullopt},
      {"  7 \r\n\t", std::nullopt},
      {"7 8", "trailing characters"},
      {"[1,2]]", "trailing characters"},
      {R"({"a":1}{"a":1})", "trailing characters"},
      {"null x", "trailing characters"},
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"[1,]",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected "
       "']'; expected '[', '{', or a literal"},
      {"1e999", "number overflow parsing '1e999'"},
      // A NUL byte is no end of the text: whatever follows the document is still read.
      {std::string("{}\0anything", 11), "trailing characters"},
      {std::string("{}\0", 3), "trailing characters"},
      {std::string("[1]  \0  ", 9), "trailing characters"},
      {std::string("{\"a\":\"x\0\"}", 10),
       "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
       "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"x<U+0000>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
      EXPECT_EQ(*parsed, Json::parse(c.text));
    } else {
      ASSERT_FALSE(parsed.has_value()) << parsed->dump();
      EXPECT_EQ(parsed.error().kind(), AppError::Kind::Json);
      EXPECT_EQ(parsed.error().text(), *c.error);
    }
  }
}

std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}
std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

TEST(ParseStrict, RefusesNestingDeeperThanTheLimit) {
  const std::string too_deep = "nested deeper than 256 levels";
  const Case cases[] = {
      {arrays(util::json::kMaxDepth), std::nullopt},
      {objects(util::json::kMaxDepth), std::nullopt},
      {"{\"v\":" + arrays(util::json::kMaxDepth - 1) + "}", std::nullopt},
      {arrays(util::json::kMaxDepth + 1), too_deep},
      {objects(util::json::kMaxDepth + 1), too_deep},
      {"{\"v\":" + arrays(util::json::kMaxDepth) + "}", too_deep},
      // The probe's body: far past the point where copying the value overflows a stack.
      {"{\"value\":" + arrays(70'000) + "}", too_deep},
      // Refused as soon as the limit is passed, also when the text never closes.
      {std::string(1'000'000, '['), too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_strict(c.text);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
      EXPECT_EQ(*parsed, Json::parse(c.text));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind(), AppError::Kind::Json);
      EXPECT_EQ(parsed.error().text(), *c.error);
    }
  }
  // A reader may ask for less.
  EXPECT_EQ(parse_strict(arrays(3), 2).error().text(), "nested deeper than 2 levels");
  EXPECT_TRUE(parse_strict(arrays(2), 2).has_value());
}

TEST(ParseStrict, BuildsTheSameValueAsTheEverydayParserInKeyOrder) {
  const char* text = R"({"z":[1,-2,3.5,18446744073709551615,"s\u00e9\n",true,false,null,[],{}],)"
                     R"("a":{"nested":{"deep":[[{"k":"v"}]]}},"m":"文字"})";
  auto parsed = parse_strict(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(*parsed, Json::parse(text));
  EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
  EXPECT_EQ(parsed->begin().key(), "z");
  EXPECT_TRUE((*parsed)["z"][3].is_number_unsigned());
}

// An object of `count` keys "k0", "k1", ..., each with its index as value.
std::string object_of(std::size_t count, std::string_view last = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  if (!last.empty()) text += fmt::format(",\"{}\":0", last);
  return text + "}";
}

// Objects of many keys cost time in proportion to their size: each key is checked against the
// ones before it by hash, and never by walking them. The bound is generous (the benchmark has
// the figure); a reader that walks the keys takes minutes.
TEST(ParseStrict, ReadsAnObjectOfManyKeysInLinearTime) {
  const std::string text = object_of(200'000);
  const auto start = std::chrono::steady_clock::now();
  auto parsed = parse_strict(text);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_LT(took, std::chrono::seconds(15));
  ASSERT_EQ(parsed->size(), 200'000u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((--parsed->end()).key(), "k199999");
  EXPECT_EQ((*parsed)["k123456"], 123456);

  // The last key repeats one far back: still found.
  auto repeated = parse_strict(object_of(200'000, "k7"));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().text(), "duplicate field `k7`");
}

}  // namespace

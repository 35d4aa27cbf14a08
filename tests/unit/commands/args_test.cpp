#include "commands/args.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using commands::Args;
using commands::Invocation;
using commands::Json;

Invocation call(const char* name, const char* args_json) {
  Invocation c;
  c.name = name;
  c.args = Json::parse(args_json);
  return c;
}

// A reader's outcome as text, so one table can hold every kind: "ok <value>" or "err <text>".
template <class T>
std::string outcome(const Result<T>& r, std::function<std::string(const T&)> show) {
  if (!r) {
    EXPECT_EQ(r.error().kind(), AppError::Kind::Args);
    return "err " + r.error().display();
  }
  return "ok " + show(*r);
}

std::string show_opt_text(const std::optional<std::string>& v) {
  return v ? *v : "<null>";
}
std::string show_opt_int(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "<null>";
}
std::string show_texts(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const auto& s : v) out += s + ";";
  return out + "]";
}

struct Case {
  const char* reader;
  const char* args;
  std::string expected;  // "ok ..." or the start of "err ..."
};

std::string read(const Case& c) {
  Invocation inv = call("edit_take", c.args);
  Args args(inv);
  const std::string r = c.reader;
  if (r == "text")
    return outcome<std::string>(args.text("id"), [](const std::string& s) { return s; });
  if (r == "text_or_null")
    return outcome<std::optional<std::string>>(args.text_or_null("id"), show_opt_text);
  if (r == "integer_or_null")
    return outcome<std::optional<std::int64_t>>(args.integer_or_null("id"), show_opt_int);
  if (r == "boolean")
    return outcome<bool>(args.boolean("id"), [](const bool& b) { return b ? "true" : "false"; });
  if (r == "texts") return outcome<std::vector<std::string>>(args.texts("id"), show_texts);
  using JsonRef = std::reference_wrapper<const Json>;
  if (r == "object")
    return outcome<JsonRef>(args.object("id"), [](const JsonRef& j) { return j.get().dump(); });
  if (r == "any")
    return outcome<JsonRef>(args.any("id"), [](const JsonRef& j) { return j.get().dump(); });
  ADD_FAILURE() << "unknown reader " << r;
  return {};
}

const std::string kMissing =
    "err invalid args `id` for command `edit_take`: command edit_take missing required key id";
const std::string kWrong = "err invalid args `id` for command `edit_take`: invalid type: ";

TEST(Args, EachReaderByKind) {
  const Case cases[] = {
      // text: required, strings only
      {"text", R"({"id":"t-1"})", "ok t-1"},
      {"text", R"({"id":""})", "ok "},
      {"text", R"({})", kMissing},
      {"text", R"({"ID":"t-1"})", kMissing},
      {"text", R"({"id":null})", kWrong + "null, expected a string"},
      {"text", R"({"id":5})", kWrong + "integer `5`, expected a string"},
      {"text", R"({"id":["a"]})", kWrong + "sequence, expected a string"},
      // text or null: a missing key is null
      {"text_or_null", R"({"id":"f"})", "ok f"},
      {"text_or_null", R"({"id":null})", "ok <null>"},
      {"text_or_null", R"({})", "ok <null>"},
      {"text_or_null", R"({"id":true})", kWrong + "boolean `true`, expected a string or null"},
      // integer or null: the full signed 64-bit range, nothing beyond, no fractions
      {"integer_or_null", R"({"id":50})", "ok 50"},
      {"integer_or_null", R"({"id":-3})", "ok -3"},
      {"integer_or_null", R"({"id":9223372036854775807})", "ok 9223372036854775807"},
      {"integer_or_null", R"({"id":-9223372036854775808})", "ok -9223372036854775808"},
      {"integer_or_null", R"({"id":9223372036854775808})",
       kWrong + "integer `9223372036854775808`, expected an integer or null"},
      {"integer_or_null", R"({"id":2.5})", kWrong + "floating point `2.5`, expected an integer"},
      {"integer_or_null", R"({"id":"5"})", kWrong + "string \"5\", expected an integer or null"},
      {"integer_or_null", R"({"id":null})", "ok <null>"},
      {"integer_or_null", R"({})", "ok <null>"},
      // boolean: required
      {"boolean", R"({"id":true})", "ok true"},
      {"boolean", R"({"id":false})", "ok false"},
      {"boolean", R"({})", kMissing},
      {"boolean", R"({"id":null})", kWrong + "null, expected a boolean"},
      {"boolean", R"({"id":"true"})", kWrong + "string \"true\", expected a boolean"},
      {"boolean", R"({"id":1})", kWrong + "integer `1`, expected a boolean"},
      // array of text
      {"texts", R"({"id":["a","b"]})", "ok [a;b;]"},
      {"texts", R"({"id":[]})", "ok []"},
      {"texts", R"({})", kMissing},
      {"texts", R"({"id":null})", kWrong + "null, expected a sequence of strings"},
      {"texts", R"({"id":"a"})", kWrong + "string \"a\", expected a sequence of strings"},
      {"texts", R"({"id":["a",1]})", kWrong + "integer `1`, expected a string"},
      // a record object, read further by its command
      {"object", R"({"id":{"b":1,"a":2}})", R"(ok {"b":1,"a":2})"},
      {"object", R"({})", kMissing},
      {"object", R"({"id":[]})", kWrong + "sequence, expected a map"},
      {"object", R"({"id":null})", kWrong + "null, expected a map"},
      // any value: null is a value, a missing key is not
      {"any", R"({"id":null})", "ok null"},
      {"any", R"({"id":[1,"x"]})", R"(ok [1,"x"])"},
      {"any", R"({})", kMissing},
  };
  for (const auto& c : cases) {
    std::string got = read(c);
    EXPECT_TRUE(got.starts_with(c.expected))
        << c.reader << " " << c.args << "\n  got:      " << got << "\n  expected: " << c.expected;
    // An error names exactly the argument and command, then the reason; nothing else follows.
    if (c.expected == kMissing) {
      EXPECT_EQ(got, kMissing) << c.reader << " " << c.args;
    }
  }
}

TEST(Args, ArgumentsThatAreNotAnObjectMissEveryKey) {
  Invocation inv = call("delete_take", "[1,2]");
  Args args(inv);
  auto id = args.text("id");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().display(),
            "invalid args `id` for command `delete_take`: command delete_take missing required "
            "key id");
  EXPECT_FALSE(args.text_or_null("folderId").value().has_value());
}

template <class T>
std::optional<AppError> error_of(const Result<T>& read) {
  if (read) return std::nullopt;
  return read.error();
}

TEST(Args, ARawBodyIsNoArgumentsForAnyReader) {
  // The bytes hold JSON, sent with the raw type: the reader must not take them for "no
  // arguments", where every key would read as null and the command would run on nulls.
  Invocation inv = call("list_takes", "{}");
  const std::string text = R"({"folderId":"f","limit":1})";
  inv.body.assign(text.begin(), text.end());
  inv.raw = true;
  Args args(inv);
  const std::string refused = "command list_takes takes JSON arguments, not a raw body";
  const std::vector<std::optional<AppError>> errors = {
      error_of(args.text("k")),
      error_of(args.text_or_null("k")),
      error_of(args.integer_or_null("k")),
      error_of(args.boolean("k")),
      error_of(args.texts("k")),
      error_of(args.object("k")),
      error_of(args.any("k")),
  };
  for (const auto& error : errors) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AppError::Kind::Args);
    EXPECT_EQ(error->display(), "invalid args `k` for command `list_takes`: " + refused);
  }
}

TEST(Args, RecordValuesAreReadInPlaceWhateverTheirDepth) {
  // Deeper than any document the transport lets through, so that a copy (which recurses once
  // per level) would overflow the stack here.
  constexpr int kDepth = 100'000;
  Invocation inv;
  inv.name = "save_settings";
  // The deep value comes last: growing an object copies the members before it.
  inv.args = Json::parse("{\"input\":{\"a\":1},\"value\":" + std::string(kDepth, '[') +
                         std::string(kDepth, ']') + "}");
  Args args(inv);
  auto any = args.any("value");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(&any->get(), &inv.args["value"]);
  auto object = args.object("input");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(&object->get(), &inv.args["input"]);
}

TEST(Args, MissingTextIsTheSameInEitherLanguage) {
  Invocation inv = call("edit_take", "{}");
  auto id = Args(inv).text("id");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().display(true), id.error().display(false));
}

}  // namespace

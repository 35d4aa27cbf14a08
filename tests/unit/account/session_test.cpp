/*
 * Tests the account layer against the shapes a page may send and against a migrated test database.
 * One group feeds JSON values to `Identity::from_value`, which accepts some and refuses the rest.
 * Others build the request body for an identity and escape order ids into a URL path. The store
 * tests seed provider rows through the fixture's `add` helper, then read and write the session
 * token held in one of those rows.
 */
#include "account/session.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/orders.hpp"
#include "db/providers.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"

namespace {

using account::Identity;
using Json = nlohmann::ordered_json;

// `from_value` accepts only an object with a single key, lowercase "phone" or "email", whose value
// is a string, and keeps that string as given, with spaces and emptiness intact. Two keys, other
// names or capitals, numbers, null, nested objects, bare strings, arrays and JSON null are all
// refused.
TEST(IdentityTest, ReadsExactlyOnePhoneOrEmail) {
  struct Case {
    Json value;
    std::optional<Identity> read;  // none: refused
  };
  const Case cases[] = {
      {{{"phone", "13800138000"}}, Identity{Identity::Kind::Phone, "13800138000"}},
      {{{"email", " ada@example.com "}}, Identity{Identity::Kind::Email, " ada@example.com "}},
      {{{"email", ""}}, Identity{Identity::Kind::Email, ""}},
      {{{"phone", "1"}, {"email", "a@b.c"}}, std::nullopt},
      {{{"Phone", "1"}}, std::nullopt},
      {{{"name", "1"}}, std::nullopt},
      {Json::object(), std::nullopt},
      {{{"phone", 13800138000}}, std::nullopt},
      {{{"phone", nullptr}}, std::nullopt},
      {{{"email", {{"address", "a@b.c"}}}}, std::nullopt},
      {Json("a@b.c"), std::nullopt},
      {Json::array({Json{{"phone", "1"}}}), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto read = Identity::from_value(c.value);
    // This check is an `ASSERT`, so a case whose presence differs stops here, before `*c.read`
    // would be dereferenced on an empty optional.
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.read);
    } else {
      // Every refusal has kind `Json`; the numeric-phone case shows that the digits the page sent
      // do not reach the error text.
      EXPECT_EQ(read.error().kind(), AppError::Kind::Json);
      // The refusal names the shape, never the value the page sent.
      EXPECT_EQ(read.error().text().find("13800138000"), std::string::npos);
    }
  }
}

// The dumps show the identity key first, then "code" only when a code is passed (an empty code is
// still written), then "lang" taken from the UI language at the moment of the call; `ordered_json`
// keeps that order in the text.
TEST(IdentityBodyTest, HoldsTheIdentityTheCodeAndTheLanguageOfTheMoment) {
  const Identity phone{Identity::Kind::Phone, "13800138000"};
  const Identity email{Identity::Kind::Email, "ada@example.com"};
  struct Case {
    const Identity* identity;
    std::optional<std::string_view> code;
    bool chinese;
    std::string body;
  };
  const Case cases[] = {
      {&phone, std::nullopt, false, R"({"phone":"13800138000","lang":"en"})"},
      {&phone, std::nullopt, true, R"({"phone":"13800138000","lang":"zh"})"},
      {&email, "123456", false, R"({"email":"ada@example.com","code":"123456","lang":"en"})"},
      {&email, "", true, R"({"email":"ada@example.com","code":"","lang":"zh"})"},
  };
  for (const auto& c : cases) {
    // A new language guard is built for each case, so each body is checked under that case's own
    // setting.
    fakes::ScopedUiLanguage language(c.chinese);
    EXPECT_EQ(account::identity_body(*c.identity, c.code).dump(), c.body);
  }
}

// The cases show '.', '/', '?', '#', NUL and byte 0xFF escaped as uppercase hex while letters,
// digits, '-' and '_' stay, so "../me" stays inside one segment instead of climbing out of
// /orders. The NUL case is built with an explicit length of 3 so the byte is not cut off.
TEST(OrderPathTest, KeepsTheIdOneSegmentLong) {
  struct Case {
    std::string id;
    std::string path;
  };
  const Case cases[] = {
      {"ord_1-A", "/orders/ord_1-A"},
      {"../me", "/orders/%2E%2E%2Fme"},
      {"x?y", "/orders/x%3Fy"},
      {"#", "/orders/%23"},
      {std::string("a\0b", 3), "/orders/a%00b"},
      {"\xff", "/orders/%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(account::order_path(c.id), c.path) << c.id;
}

class SessionStoreTest : public fakes::MigratedDbTest {
 protected:
  // The model " model " carries surrounding spaces; the later comparisons show that such a value
  // comes back from storage exactly as inserted.
  db::Provider add(const std::string& name, const std::string& preset, const std::string& key) {
    return db::providers::insert(
               pool(), {preset, name, "https://x.invalid/v1", key, " model ", Json{{"k", 1}}})
        .value();
  }
  // Every test in this fixture starts in English, so the error displays compare against English
  // text.
  fakes::ScopedUiLanguage english{false};
};

TEST_F(SessionStoreTest, TheFirstBuiltInRowByNameHoldsTheSession) {
  add("Local", "whisper-cpp", "local-key");
  // A row with a different preset does not count, so the built-in service is reported missing
  // rather than signed out.
  EXPECT_EQ(account::session_token(pool()).error().display(),
            "The built-in service is missing. Restart Quillowind.");
  // "Zed" is inserted before "Alpha", yet "Alpha" is chosen, so the row is picked by name and not
  // by insertion order.
  const auto second = add("Zed", "quillowind", "zed-token");
  const auto first = add("Alpha", "quillowind", "");
  EXPECT_EQ(account::builtin_provider(pool()).value().id, first.id);
  // An empty `api_key` on the chosen row reads as signed out.
  EXPECT_EQ(account::session_token(pool()).error().display(), "Sign in to buy words.");
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(account::session_token(pool()).error().display(), "请先登录");
  }

  // `store_session` writes only that row's `api_key`; the checks below show every other column
  // keeps its inserted value.
  ASSERT_TRUE(account::store_session(pool(), "new-token"));
  EXPECT_EQ(account::session_token(pool()).value(), "new-token");
  const auto stored = db::providers::get(pool(), first.id).value();
  EXPECT_EQ(stored.preset, first.preset);
  EXPECT_EQ(stored.name, first.name);
  EXPECT_EQ(stored.base_url, first.base_url);
  EXPECT_EQ(stored.model, first.model);
  EXPECT_EQ(stored.options, first.options);
  EXPECT_EQ(stored.created_at, first.created_at);
  // The other built-in row is not the session's.
  EXPECT_EQ(db::providers::get(pool(), second.id).value().api_key, "zed-token");

  // Storing an empty token signs the user out again.
  ASSERT_TRUE(account::store_session(pool(), ""));
  EXPECT_FALSE(account::session_token(pool()));
}

}  // namespace

/*
 * Checks the provider store. ProviderInput::from_value reads a JSON object or a positional array
 * and rejects bad input with fixed error texts. db::providers insert, get, update, list, remove,
 * resolve_default and from_row are checked against a migrated database. The ProvidersStore fixture
 * inserts through the store and reads raw columns with SQL to see exactly what was written. Its
 * language member fixes the UI language for each test, which the English error texts rely on.
 * Provider::to_value is checked for key order and for options kept as a nested value.
 */
#include "db/providers.hpp"

#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/json.hpp"

namespace {

using util::json::Json;

// Returns a valid input where only the name varies. The preset defaults to whisper-cpp and there
// are no options, so each test changes just the field it checks.
db::ProviderInput make_input(std::string name, std::string preset = "whisper-cpp") {
  return {.preset = std::move(preset),
          .name = std::move(name),
          .base_url = "http://127.0.0.1:8477",
          .api_key = "",
          .model = "local",
          .options = nullptr};
}

class ProvidersStore : public fakes::MigratedDbTest {
 protected:
  // On failure this reports the store's error through display(false) and returns a default
  // Provider, so the test carries on after the EXPECT.
  db::Provider add(const db::ProviderInput& input) {
    auto stored = db::providers::insert(pool(), input);
    EXPECT_TRUE(stored) << stored.error().display(false);
    return stored.value_or(db::Provider{});
  }

  // A column exactly as stored, bypassing the store's own decoding.
  std::string raw_column(const std::string& id, const std::string& name) {
    // The column name is pasted into the SQL text while the id is bound as ?1. Any row count other
    // than one fails the test, and no row returns a placeholder string.
    auto values =
        fakes::column(pool(), "SELECT " + name + " AS v FROM providers WHERE id = ?1", id);
    EXPECT_EQ(values.size(), 1u) << id;
    return values.empty() ? "<no row>" : values.front();
  }

  fakes::ScopedUiLanguage language_{false};
};

TEST(ProviderInputReader, ReadsObjectsAndArraysByTheRules) {
  using Expected = std::variant<db::ProviderInput, std::string>;  // the input, or the reason
  // Every well-formed case must produce this value, except for its options.
  const db::ProviderInput full{.preset = "p",
                               .name = "n",
                               .base_url = "u",
                               .api_key = "k",
                               .model = "m",
                               .options = nullptr};
  auto with_options = [&](Json options) {
    auto input = full;
    input.options = std::move(options);
    return input;
  };
  struct Case {
    const char* name;
    const char* json;
    Expected expected;
  };
  // Array length errors always say 6 elements, yet 5 are accepted because the trailing options may
  // be left out; 4 and 7 are refused. When several fields are missing, only the first in field
  // order is named. A value of the wrong type is reported before any missing key. Type errors
  // quote the offending value.
  const std::vector<Case> cases = {
      {"object", R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m"})", full},
      {"object in another key order",
       R"({"model":"m","apiKey":"k","baseUrl":"u","name":"n","preset":"p"})", full},
      {"object with options",
       R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","options":{"x":[1]}})",
       with_options(Json::parse(R"({"x":[1]})"))},
      {"options may be any value",
       R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","options":"text"})",
       with_options("text")},
      {"null options are no options",
       R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","options":null})", full},
      {"extra keys ignored",
       R"({"id":7,"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m","Name":1})", full},
      {"array of 5", R"(["p","n","u","k","m"])", full},
      {"array of 6", R"(["p","n","u","k","m",{"a":true}])",
       with_options(Json::parse(R"({"a":true})"))},
      {"array too short", R"(["p","n","u","k"])",
       "invalid length 4, expected struct ProviderInput with 6 elements"},
      {"empty array", "[]", "invalid length 0, expected struct ProviderInput with 6 elements"},
      {"array too long", R"(["p","n","u","k","m",null,"x"])",
       "invalid length 7, expected struct ProviderInput with 6 elements"},
      {"array element of the wrong kind", R"(["p","n",3,"k","m"])",
       "invalid type: integer `3`, expected a string"},
      {"missing name and model names name", R"({"preset":"p","baseUrl":"u","apiKey":"k"})",
       "missing field `name`"},
      {"missing preset", R"({"name":"n","baseUrl":"u","apiKey":"k","model":"m"})",
       "missing field `preset`"},
      {"missing model only", R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k"})",
       "missing field `model`"},
      {"keys match case-sensitively",
       R"({"preset":"p","name":"n","baseurl":"u","apiKey":"k","model":"m"})",
       "missing field `baseUrl`"},
      {"number for a string", R"({"preset":"p","name":"n","baseUrl":"u","apiKey":5,"model":"m"})",
       "invalid type: integer `5`, expected a string"},
      {"null for a string", R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":null})",
       "invalid type: null, expected a string"},
      {"wrong kind wins over a missing key", R"({"name":false})",
       "invalid type: boolean `false`, expected a string"},
      {"a string", R"("x")", "invalid type: string \"x\", expected struct ProviderInput"},
      {"null", "null", "invalid type: null, expected struct ProviderInput"},
      {"a number", "12", "invalid type: integer `12`, expected struct ProviderInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is parsed as JSON first, so every failure comes from from_value, and every failure
    // must be of kind Json.
    auto read = db::ProviderInput::from_value(Json::parse(c.json));
    if (const auto* input = std::get_if<db::ProviderInput>(&c.expected)) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, *input);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), AppError::Kind::Json);
      EXPECT_EQ(read.error().text(), std::get<std::string>(c.expected));
    }
  }
}

TEST(ProviderInputReader, RefusesAKeyThatOccursTwice) {
  // Parsing keeps one value per key, so the repetition is built directly into the object.
  for (const char* key : {"name", "options"}) {
    Json value = Json::parse(R"({"preset":"p","name":"n","baseUrl":"u","apiKey":"k","model":"m",
                                 "options":null})");
    auto& members = value.get_ref<Json::object_t&>();
    // push_back on the underlying container skips the object's key lookup, so the object ends up
    // with a second entry under the same key. The check covers the optional options key as well as
    // a required one.
    members.Json::object_t::Container::push_back({key, "again"});
    auto read = db::ProviderInput::from_value(value);
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error().text(), std::string("duplicate field `") + key + "`");
  }
}

TEST_F(ProvidersStore, InsertStoresTheInputWithANewIdAndOneTime) {
  auto input = make_input("Local");
  input.api_key = "  secret  ";
  const auto stored = add(input);

  // The id must be a lowercase version-4 UUID: the version digit is 4 and the variant digit is 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      stored.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << stored.id;
  EXPECT_EQ(stored.preset, "whisper-cpp");
  EXPECT_EQ(stored.name, "Local");
  EXPECT_EQ(stored.api_key, "  secret  ");  // keys are stored exactly as given
  EXPECT_FALSE(stored.created_at.empty());
  // A newly inserted row has equal creation and update times, and get must return the row exactly
  // as insert reported it.
  EXPECT_EQ(stored.created_at, stored.updated_at);

  auto again = db::providers::get(pool(), stored.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, stored);
}

TEST_F(ProvidersStore, AddressAndModelLoseSurroundingUnicodeWhiteSpaceButTheNameKeepsIt) {
  struct Case {
    const char* name;
    const char* base_url;
    const char* model;
  };
  // Each case wraps the address and the model in a different kind of white space: ASCII spaces,
  // tabs and line breaks, the no-break space U+00A0, and the ideographic space U+3000. All of it
  // is trimmed, while the name keeps it byte for byte.
  const std::vector<Case> cases = {
      {"  spaces  ", "  http://host/v1 \n", " whisper-1\t"},
      {"\u00a0no-break\u00a0", "\u00a0http://host/v1\u00a0", "\u00a0whisper-1"},
      {"\u3000ideographic", "\u3000http://host/v1\u3000\r\n", "whisper-1\u3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = make_input(c.name);
    input.base_url = c.base_url;
    input.model = c.model;
    const auto stored = add(input);
    EXPECT_EQ(stored.base_url, "http://host/v1");
    EXPECT_EQ(stored.model, "whisper-1");
    EXPECT_EQ(stored.name, c.name);

    // A leading newline added before the update shows that update trims the same way insert does.
    input.base_url = std::string("\n") + c.base_url;
    auto updated = db::providers::update(pool(), stored.id, input);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->base_url, "http://host/v1");
    EXPECT_EQ(updated->model, "whisper-1");
  }
}

TEST_F(ProvidersStore, OptionsAreStoredAsSortedJsonTextAndReadBackAsTheValue) {
  const auto none = add(make_input("none"));
  EXPECT_EQ(raw_column(none.id, "options"), "null");
  EXPECT_TRUE(none.options.is_null());

  auto input = make_input("some");
  // Keys are out of order at several depths, including inside an array element. Uppercase M sorts
  // before every lowercase key by byte value.
  input.options = Json::parse(R"({"z":1,"a":{"y":true,"b":[{"d":"x","c":2.5}]},"M":null})");
  const auto some = add(input);
  EXPECT_EQ(raw_column(some.id, "options"),
            R"({"M":null,"a":{"b":[{"c":2.5,"d":"x"}],"y":true},"z":1})");
  // The same object; the unordered form compares members whatever their order.
  EXPECT_EQ(nlohmann::json(some.options), nlohmann::json(input.options));
  // The value read back serialises to the same sorted text that the column holds.
  EXPECT_EQ(util::json::to_text(some.options),
            R"({"M":null,"a":{"b":[{"c":2.5,"d":"x"}],"y":true},"z":1})");
}

TEST_F(ProvidersStore, DamagedOptionsTextReadsAsNull) {
  const auto stored = add(make_input("damaged"));
  // Malformed JSON, valid JSON followed by trailing text, and an empty string each read as null
  // options instead of making get fail.
  for (const char* text : {"{not json", "{} trailing", ""}) {
    exec(std::string("UPDATE providers SET options = '") + text + "'");
    auto read = db::providers::get(pool(), stored.id);
    ASSERT_TRUE(read) << text;
    EXPECT_TRUE(read->options.is_null()) << text;
  }
}

TEST_F(ProvidersStore, UpdateReplacesTheFieldsButKeepsIdAndCreationTime) {
  const auto stored = add(make_input("before"));
  db::ProviderInput change{.preset = "quillowind",
                           .name = "after",
                           .base_url = "https://elsewhere/v1",
                           .api_key = "token",
                           .model = "m2",
                           .options = Json::parse(R"({"k":"v"})")};
  auto updated = db::providers::update(pool(), stored.id, change);
  ASSERT_TRUE(updated) << updated.error().display(false);
  EXPECT_EQ(updated->id, stored.id);
  EXPECT_EQ(updated->created_at, stored.created_at);
  // The update may run within the same clock tick as the insert, so the new time is only required
  // not to sort before the old one.
  EXPECT_GE(updated->updated_at, stored.updated_at);
  EXPECT_EQ(updated->preset, "quillowind");
  EXPECT_EQ(updated->name, "after");
  EXPECT_EQ(updated->base_url, "https://elsewhere/v1");
  EXPECT_EQ(updated->api_key, "token");
  EXPECT_EQ(updated->model, "m2");
  EXPECT_EQ(updated->options, change.options);
}

TEST_F(ProvidersStore, UpdatingAnUnknownIdIsNotFoundAndChangesNothing) {
  add(make_input("kept"));
  auto before = db::providers::list(pool());
  ASSERT_TRUE(before);

  // The NotFound error's display text names the id. The lists taken before and after compare
  // equal, so no row was changed.
  auto updated = db::providers::update(pool(), "no-such-id", make_input("changed"));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), AppError::Kind::NotFound);
  EXPECT_EQ(updated.error().display(), "provider no-such-id not found");

  auto after = db::providers::list(pool());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}

TEST_F(ProvidersStore, AMissingProviderIsNamedInTheUiLanguage) {
  auto english = db::providers::get(pool(), "abc");
  ASSERT_FALSE(english);
  EXPECT_EQ(english.error().kind(), AppError::Kind::NotFound);
  EXPECT_EQ(english.error().display(), "provider abc not found");

  // For the rest of the test the UI is Chinese. The same lookup then gives the Chinese message,
  // which still includes the id.
  fakes::ScopedUiLanguage chinese(true);
  auto missing = db::providers::get(pool(), "abc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "找不到服务 abc");
}

TEST_F(ProvidersStore, ListIsInBinaryNameOrder) {
  // Binary order compares bytes: uppercase ASCII comes before lowercase, and the multibyte UTF-8
  // encoding of Ä sorts after all ASCII, so Ärger comes last.
  for (const char* name : {"beta", "alpha", "Ärger", "Zeta", "Alpha"}) add(make_input(name));
  auto all = db::providers::list(pool());
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& p : *all) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta", "Ärger"}));
}

TEST_F(ProvidersStore, RemoveDeletesTheRowAndAMissingRowIsNoError) {
  const auto gone = add(make_input("gone"));
  const auto kept = add(make_input("kept"));
  ASSERT_TRUE(db::providers::remove(pool(), gone.id));
  // Removing an id that no longer exists still succeeds.
  ASSERT_TRUE(db::providers::remove(pool(), gone.id));
  auto all = db::providers::list(pool());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().id, kept.id);
}

TEST_F(ProvidersStore, ResolveDefaultPrefersTheNamedRowThenTheOnlyRow) {
  enum class Pick { None, First, Second, Dangling };
  struct Case {
    const char* name;
    int rows;
    Pick default_id;
    std::optional<int> expected;  // index of the row answered; none: the Provider error
  };
  // The given id wins when it names a row. Otherwise the only row is used when exactly one exists.
  // With zero rows, or with several rows and no matching id, resolve_default fails with a Provider
  // error.
  const std::vector<Case> cases = {
      {"one row, no default", 1, Pick::None, 0},
      {"one row, dangling default", 1, Pick::Dangling, 0},
      {"one row, named", 1, Pick::First, 0},
      {"two rows, second named", 2, Pick::Second, 1},
      {"two rows, dangling default", 2, Pick::Dangling, std::nullopt},
      {"two rows, no default", 2, Pick::None, std::nullopt},
      {"no rows", 0, Pick::None, std::nullopt},
      {"no rows, dangling default", 0, Pick::Dangling, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the table each case means rows holds only this case's inserts.
    exec("DELETE FROM providers");
    std::vector<db::Provider> rows;
    for (int i = 0; i < c.rows; ++i) rows.push_back(add(make_input("row " + std::to_string(i))));
    std::optional<std::string> id;
    if (c.default_id == Pick::First) id = rows.at(0).id;
    if (c.default_id == Pick::Second) id = rows.at(1).id;
    // "gone" names no row, so it stands for a default whose provider was removed.
    if (c.default_id == Pick::Dangling) id = "gone";

    auto resolved = db::providers::resolve_default(pool(), id);
    if (c.expected) {
      ASSERT_TRUE(resolved) << resolved.error().display(false);
      EXPECT_EQ(resolved->id, rows.at(*c.expected).id);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind(), AppError::Kind::Provider);
      EXPECT_EQ(resolved.error().text(),
                "No speech-to-text service is set up. Choose one in Settings.");
    }
  }
}

TEST_F(ProvidersStore, ResolveDefaultFailureIsInTheUiLanguage) {
  fakes::ScopedUiLanguage chinese(true);
  // An empty table with no default id fails, and the message comes in Chinese.
  auto resolved = db::providers::resolve_default(pool(), std::nullopt);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text(), "尚未设置语音识别服务，请在设置中选择");
}

TEST_F(ProvidersStore, RowDecodingNeedsEveryColumn) {
  add(make_input("partial"));
  auto lease = pool().acquire();
  ASSERT_TRUE(lease);
  // The query leaves out base_url, api_key, model and both time columns. from_row therefore fails
  // with a Db error instead of filling those fields with defaults.
  auto statement = (*lease)->prepare("SELECT id, options, preset, name FROM providers");
  ASSERT_TRUE(statement);
  auto row = statement->step();
  // step's result must succeed and also say that a row is ready before from_row may read the
  // statement.
  ASSERT_TRUE(row && *row);
  auto decoded = db::providers::from_row(*statement);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), AppError::Kind::Db);
}

TEST(ProviderJson, HasTheKeysInOrderAndOptionsAsAValue) {
  const db::Provider provider{.id = "9f1c",
                              .preset = "quillowind",
                              .name = "Quillowind",
                              .base_url = "https://api.example/v1",
                              .api_key = "tok\"en",
                              .model = "qwen-audio-3.1-asr-flash",
                              .options = Json::parse(R"({"a":[1,2]})"),
                              .created_at = "2026-01-02T03:04:05.000006+00:00",
                              .updated_at = "2026-01-03T03:04:05.000006+00:00"};
  // Keys come out in camelCase and in declaration order, not sorted like the stored options text.
  // The quote inside the key is escaped, and options appear as a nested object, not as a string.
  EXPECT_EQ(util::json::to_text(provider.to_value()),
            R"({"id":"9f1c","preset":"quillowind","name":"Quillowind",)"
            R"("baseUrl":"https://api.example/v1","apiKey":"tok\"en",)"
            R"("model":"qwen-audio-3.1-asr-flash","options":{"a":[1,2]},)"
            R"("createdAt":"2026-01-02T03:04:05.000006+00:00",)"
            R"("updatedAt":"2026-01-03T03:04:05.000006+00:00"})");

  auto none = provider;
  none.options = nullptr;
  // Null options still produce an explicit options key set to null.
  EXPECT_NE(util::json::to_text(none.to_value()).find(R"("options":null)"), std::string::npos);
}

}  // namespace

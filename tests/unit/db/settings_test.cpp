/*
 * Tests the settings document: reading it from JSON text or from an already-parsed value, writing
 * it back, the retention names and their order, and keeping it in the single 'app' row of a
 * settings table. A table of read cases drives one test, which reads each text through from_text
 * and, unless the case is text-only, also through from_value, and demands the same outcome and the
 * same reason from both. The store fixture opens a pool in a temporary directory, creates the
 * settings table itself, and plants any stored text through an upsert before load, load_checked or
 * save runs. Expected documents start from the defaults through defaults_with, so each case names
 * only the fields it changes.
 */
#include "db/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"

namespace {

using db::AppSettings;
using db::Retention;
using util::json::Json;

// The exact text to_json writes for a default AppSettings: sixteen keys in a fixed order, with the
// three string-or-null keys written as null rather than left out.
constexpr char kDefaultText[] =
    R"({"theme":"system","language":"system","inputDevice":null,"activation":"toggle",)"
    R"("mainShortcut":"Control+Alt+Space","cancelShortcut":"Escape","currentFolderId":null,)"
    R"("defaultTranscriptionProviderId":null,"showOverlay":true,"historyRetention":"forever",)"
    R"("recordingRetention":"month","autoUpdate":true,"polish":true,"layout":true,)"
    R"("tourDone":false,"showShortcutHelp":true})";

// Applies change to a default-constructed AppSettings and returns it, so an expected document
// lists only the fields that differ from the defaults.
AppSettings defaults_with(const std::function<void(AppSettings&)>& change) {
  AppSettings s;
  change(s);
  return s;
}

// Shared by every case that expects no field changed; it is only compared, never modified.
const AppSettings kDefaults;

// The reasons of a failed read, as the caller receives them.
std::string invalid(std::string_view found, std::string_view expected) {
  // For example, invalid("integer `5`", "a string") gives "invalid type: integer `5`, expected a
  // string".
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
// Reused by the store tests, where this same reason must follow the warning prefix in the log.
const std::string kUnknownYear =
    "unknown variant `year`, expected one of `off`, `week`, `month`, `forever`";

// One row of the read table; read_cases builds the rows and ReadsTextByTheDocumentRules checks
// each one by name.
struct ReadCase {
  const char* name;
  std::string text;
  // Exactly one of the two: the document read, or the reason of the failure.
  std::optional<AppSettings> document;
  std::optional<std::string> error;
  // Failures only text can show (a repeated key, text after the document, text that is not
  // JSON); the other cases are also read from an already-parsed value.
  bool text_only = false;
};

std::vector<ReadCase> read_cases() {
  // Builds a success case: document set, error empty.
  const auto ok = [](const char* name, std::string text, AppSettings doc) {
    return ReadCase{name, std::move(text), std::move(doc), std::nullopt};
  };
  // Builds a failure case. text_only defaults to false, so a failure is also checked through
  // from_value unless the flag is passed.
  const auto fails = [](const char* name, std::string text, std::string reason,
                        bool text_only = false) {
    return ReadCase{name, std::move(text), std::nullopt, std::move(reason), text_only};
  };
  // The sixteen default values in key order, and one more.
  const std::string seventeen =
      R"(["system","system",null,"toggle","Control+Alt+Space","Escape",null,null,true,)"
      R"("forever","month",true,true,true,false,true,true])";
  // The parser's message reaches the caller unchanged as the reason, so the expected text is the
  // parser's own.
  const std::string not_json =
      "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
      "last read: 'no'";

  // Some cases hinge on details: "Layout" is unknown because keys match case-sensitively,
  // currentFolderId set to null equals its default so only cancel_shortcut changes, and the "first
  // wrong value" case reports layout, not theme.
  return {
      ok("empty object", "{}", kDefaults),
      ok("the default text", kDefaultText, kDefaults),
      ok("one key", R"({"polish":false})", defaults_with([](auto& s) { s.polish = false; })),
      ok("each key independent of the others",
         R"({"recordingRetention":"week","historyRetention":"off","theme":"dark",)"
         R"("inputDevice":"wasapi:{0.0.1}","tourDone":true})",
         defaults_with([](auto& s) {
           // The keys come in any order and each sets only its own field: here five of the
           // sixteen, the rest keep their defaults.
           s.recording_retention = Retention::Week;
           s.history_retention = Retention::Off;
           s.theme = "dark";
           s.input_device = "wasapi:{0.0.1}";
           s.tour_done = true;
         })),
      ok("unknown keys ignored with their values",
         R"({"colour":"red","polish":false,"nested":{"a":[1,{"b":null}]},"Layout":false})",
         defaults_with([](auto& s) { s.polish = false; })),
      ok("null clears a string-or-null key", R"({"cancelShortcut":null,"currentFolderId":null})",
         defaults_with([](auto& s) { s.cancel_shortcut.reset(); })),
      ok("white space around the document", " \n\t{ \"layout\" : false }\r\n ",
         defaults_with([](auto& s) { s.layout = false; })),
      fails("repeated key", R"({"polish":true,"theme":"dark","polish":false})",
            "duplicate field `polish`", true),
      fails("string key given a number", R"({"theme":5})", invalid("integer `5`", "a string")),
      fails("string key given null", R"({"mainShortcut":null})", invalid("null", "a string")),
      fails("string-or-null key given a boolean", R"({"inputDevice":true})",
            invalid("boolean `true`", "a string or null")),
      fails("boolean key given a string", R"({"showOverlay":"yes"})",
            invalid("string \"yes\"", "a boolean")),
      fails("boolean key given null", R"({"tourDone":null})", invalid("null", "a boolean")),
      fails("retention given a number", R"({"historyRetention":1})",
            invalid("integer `1`", "a retention")),
      fails("retention given another word", R"({"polish":false,"historyRetention":"year"})",
            kUnknownYear),
      fails("first wrong value in document order", R"({"layout":0,"theme":[]})",
            invalid("integer `0`", "a boolean")),
      ok("short array fills from the first key", R"(["dark","zh",null])",
         defaults_with([](auto& s) {
           // An array fills fields in key order from the first: "dark" to theme, "zh" to language,
           // null to inputDevice, which is already null, so just two fields differ.
           s.theme = "dark";
           s.language = "zh";
         })),
      ok("empty array", "[]", kDefaults),
      fails("array value of the wrong kind", R"(["dark",7])", invalid("integer `7`", "a string")),
      fails("array too long", seventeen,
            "invalid length 17, expected struct AppSettings with 16 elements"),
      fails("a number", "5", invalid("integer `5`", "struct AppSettings")),
      fails("null", "null", invalid("null", "struct AppSettings")),
      fails("a string", R"("x")", invalid("string \"x\"", "struct AppSettings")),
      fails("not JSON", "nope", not_json, true),
      fails("empty text", "",
            "parse error at line 1, column 1: syntax error while parsing value - unexpected "
            "end of input; expected '[', '{', or a literal",
            true),
      fails("unfinished object", R"({"polish":false)",
            "parse error at line 1, column 16: syntax error while parsing object - unexpected "
            "end of input; expected '}'",
            true),
      fails("text after the document", R"({"polish":false} {})", "trailing characters", true),
      fails("garbage after the document", "{}x", "trailing characters", true),
      // The parser quotes the byte it stopped at; a reason must stay valid UTF-8.
      fails("bytes that are not UTF-8", "{\"theme\":\"\xff\"}",
            "parse error at line 1, column 11: syntax error while parsing value - invalid "
            "string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'",
            true),
  };
}

// Each case is traced by name, so a failure points at the row that broke.
TEST(SettingsReader, ReadsTextByTheDocumentRules) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    auto read = AppSettings::from_text(c.text);
    if (c.document) {
      // On success both the written JSON and operator== are compared, so a field left out of
      // either one is still caught.
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(read->to_json(), c.document->to_json());
      EXPECT_TRUE(*read == *c.document);
    } else {
      // A failure must be of kind Json with the exact reason; the streamed output shows the
      // document that was read instead.
      ASSERT_FALSE(read.has_value()) << read->to_json();
      EXPECT_EQ(read.error().kind(), AppError::Kind::Json);
      EXPECT_EQ(read.error().text(), *c.error);
    }
    // Text-only failures exist only in the raw text, so these cases are not run through
    // from_value.
    if (c.text_only) continue;
    // A command argument arrives already parsed and must read the same way.
    auto from_value = AppSettings::from_value(Json::parse(c.text));
    // Both readers must agree on success or failure; on success the documents are equal, on
    // failure the reasons match word for word.
    ASSERT_EQ(from_value.has_value(), read.has_value());
    if (read)
      EXPECT_TRUE(*from_value == *read);
    else
      EXPECT_EQ(from_value.error().text(), read.error().text());
  }
}

// Compared byte for byte, so key order, spacing and the nulls are all pinned down.
TEST(SettingsWriter, DefaultsAreWrittenInKeyOrderWithNulls) {
  EXPECT_EQ(AppSettings{}.to_json(), kDefaultText);
}

// Moves all sixteen fields off their defaults. The values include quotes, backslashes, braces, a
// newline and non-ASCII text, so escaping must survive both writing and reading.
TEST(SettingsWriter, EveryValueSurvivesTheRoundTrip) {
  AppSettings s;
  s.theme = "dark";
  s.language = "zh";
  s.input_device = "wasapi:{0.0.1.00000000}.{\"quoted\"}\\back";
  s.activation = "pushToTalk";
  s.main_shortcut = "AltRight";
  s.cancel_shortcut.reset();
  s.current_folder_id = "文件夹\n1";
  s.default_transcription_provider_id = "a1b2";
  s.show_overlay = false;
  s.history_retention = Retention::Week;
  s.recording_retention = Retention::Off;
  s.auto_update = false;
  s.polish = false;
  s.layout = false;
  s.tour_done = true;
  s.show_shortcut_help = false;

  auto back = AppSettings::from_text(s.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(*back == s);
  // Shows that == can fail: the changed document differs from the defaults.
  EXPECT_FALSE(*back == AppSettings{});
  // One entry per key, sixteen in all, including the field that holds no value.
  EXPECT_EQ(s.to_value().size(), 16u);
}

// The names are the four words the reader accepts, and the enum orders Off < Week < Month <
// Forever, so std::min picks the earlier one.
TEST(Retention, NamesInOrderShortestFirst) {
  EXPECT_EQ(db::retention_name(Retention::Off), "off");
  EXPECT_EQ(db::retention_name(Retention::Week), "week");
  EXPECT_EQ(db::retention_name(Retention::Month), "month");
  EXPECT_EQ(db::retention_name(Retention::Forever), "forever");
  EXPECT_LT(Retention::Week, Retention::Month);
  EXPECT_EQ(std::min(Retention::Forever, Retention::Off), Retention::Off);
}

// Each test gets a fresh database file in its own temporary directory. The table is created here,
// not by the code under test, so tests can fill it, or drop it, freely.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::DbPool::open(dir_.path() / "quillowind.sqlite3");
    ASSERT_TRUE(pool.has_value()) << pool.error().text();
    // pool_ stays empty until open succeeds; a failed ASSERT returns from SetUp before this line.
    pool_.emplace(std::move(*pool));
    exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }

  void exec(const std::string& sql) { fakes::exec(*pool_, sql); }

  void store(const std::string& text) {
    // Upsert on the key 'app', so repeated store calls replace the one row instead of failing on
    // the primary key. The text is bound as ?1, so any characters pass unchanged.
    auto r = db::execute(*pool_,
                         "INSERT INTO settings (key, value) VALUES ('app', ?1) "
                         "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                         text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }

  // Every row of the table as "key=value".
  std::vector<std::string> rows() {
    // Sorted by key, so the whole table compares as one vector.
    return fakes::column(*pool_, "SELECT key || '=' || value AS v FROM settings ORDER BY key");
  }

  fakes::TempDir dir_;
  std::optional<db::DbPool> pool_;
};

// A missing row reads as the defaults with parsed set, and loading must not insert the default
// row.
TEST_F(SettingsStore, EmptyTableLoadsTheDefaultsAsRead) {
  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_TRUE(loaded->parsed);
  EXPECT_TRUE(loaded->settings == AppSettings{});
  EXPECT_TRUE(rows().empty()) << "loading writes nothing";
}

TEST_F(SettingsStore, StoredPartialDocumentKeepsItsValues) {
  store(R"({"polish":false})");
  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->parsed);
  EXPECT_TRUE(loaded->settings == defaults_with([](auto& s) { s.polish = false; }));
}

// The readable polish=false is lost along with the bad key: parsed is false, the defaults are
// returned, and one warning carries the reason after the prefix.
TEST_F(SettingsStore, UnreadableDocumentLoadsDefaultsFlaggedAndWarns) {
  // One bad key spoils the whole document, not only that key.
  const std::string stored = R"({"polish":false,"historyRetention":"year"})";
  store(stored);
  fakes::CapturedLog log("quillowind_lib::db::settings");

  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_FALSE(loaded->parsed);
  EXPECT_TRUE(loaded->settings == AppSettings{});
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].text,
            "the stored settings could not be read; using the defaults: " + kUnknownYear);

  // load gives the same defaults without the flag, and neither load rewrites the stored row.
  auto plain = db::settings::load(*pool_);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == AppSettings{});
  EXPECT_EQ(rows(), std::vector<std::string>{"app=" + stored}) << "the stored text stays";
}

// Every dictation, sweep and update pass loads the document: an unreadable one is said once
// when it is found, and again only when the stored text changes.
TEST_F(SettingsStore, AnUnreadableDocumentIsLoggedOncePerStoredText) {
  fakes::CapturedLog log("quillowind_lib::db::settings");
  // Each load must succeed even while the stored text is unreadable.
  const auto load_times = [this](int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(db::settings::load(*pool_).has_value());
  };
  const std::string warning = "the stored settings could not be read; using the defaults: ";
  struct Step {
    const char* name;
    std::string stored;
    std::size_t warnings;  // in all, after loading three times
  };
  // Traced: "year" warns once over three loads (1); storing the same text adds nothing (1); "not
  // json" warns (2); a readable document warns not at all (2); the first text, stored again, warns
  // again (3).
  const Step steps[] = {
      {"first found", R"({"historyRetention":"year"})", 1},
      {"the same text again", R"({"historyRetention":"year"})", 1},
      {"another unreadable text", "not json", 2},
      {"a readable document", R"({"polish":false})", 2},
      {"the first text once more", R"({"historyRetention":"year"})", 3},
  };
  for (const auto& step : steps) {
    store(step.stored);
    load_times(3);
    EXPECT_EQ(log.records().size(), step.warnings) << step.name;
  }
  // messages[1] is the not-JSON reason and is not checked here.
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], warning + kUnknownYear);
  EXPECT_EQ(messages[2], warning + kUnknownYear);
}

// Text after a valid object makes the whole document unreadable, just as a bad value does.
TEST_F(SettingsStore, TextThatIsNotJsonLoadsDefaults) {
  store("{\"polish\":false} trailing");
  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->parsed);
  EXPECT_TRUE(loaded->settings == AppSettings{});
}

TEST_F(SettingsStore, ValueThatIsNotTextIsADatabaseError) {
  // x'...' stores a blob, not text. That is a database error, not a fallback to the defaults.
  exec("INSERT INTO settings (key, value) VALUES ('app', x'7b7d')");
  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::Db);
}

// With no table, both load and save fail with kind Db instead of falling back to the defaults.
TEST_F(SettingsStore, MissingTableIsADatabaseError) {
  exec("DROP TABLE settings");
  auto loaded = db::settings::load(*pool_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::Db);
  auto saved = db::settings::save(*pool_, AppSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Db);
}

TEST_F(SettingsStore, SavingTwiceKeepsOneRowWithTheLastDocument) {
  // An unrelated row shares the table; saving must touch only the 'app' row.
  exec("INSERT INTO settings (key, value) VALUES ('usage_backfilled', 'x')");
  AppSettings first;
  first.theme = "dark";
  AppSettings second;
  second.cancel_shortcut.reset();
  second.history_retention = Retention::Off;

  ASSERT_TRUE(db::settings::save(*pool_, first).has_value());
  ASSERT_TRUE(db::settings::save(*pool_, second).has_value());

  // Sorted by key, 'app' comes before 'usage_backfilled', and its value is exactly second's
  // to_json text.
  EXPECT_EQ(rows(), (std::vector<std::string>{"app=" + second.to_json(), "usage_backfilled=x"}));
  auto loaded = db::settings::load_checked(*pool_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->parsed);
  EXPECT_TRUE(loaded->settings == second);
}

}  // namespace

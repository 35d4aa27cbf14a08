/*
 * Checks the start-up routines in db::seed against a migrated database. providers() reconciles the
 * stored providers and the default-provider setting with the seed presets. backfill_usage fills in
 * word counts and usage rows for old takes once. apply_language sets the UI language flag from the
 * stored setting or from the system locale. SeedTest supplies helpers to insert and list providers
 * and to read or write the default id through db::settings. BackfillTest inserts takes with raw
 * SQL and reads results back as text columns. LanguageTest stores a language setting before each
 * check.
 */
#include "db/seed.hpp"

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/presets.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/time.hpp"

namespace {

// A lowercase version-4 UUID pattern, shared by the provider id check and the usage id check.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class SeedTest : public fakes::MigratedDbTest {
 protected:
  // Inserts through the store so rows get ids and times as in normal use. The API key is empty and
  // the model is m unless given.
  db::Provider add(std::string preset, std::string name, std::string base_url,
                   std::string api_key = "", std::string model = "m") {
    auto stored = db::providers::insert(pool(), {.preset = std::move(preset),
                                                 .name = std::move(name),
                                                 .base_url = std::move(base_url),
                                                 .api_key = std::move(api_key),
                                                 .model = std::move(model),
                                                 .options = nullptr});
    EXPECT_TRUE(stored) << stored.error().display(false);
    return stored.value_or(db::Provider{});
  }

  std::vector<db::Provider> providers() {
    auto all = db::providers::list(pool());
    EXPECT_TRUE(all);
    return all.value_or(std::vector<db::Provider>{});
  }

  std::optional<std::string> default_id() {
    auto settings = db::settings::load(pool());
    EXPECT_TRUE(settings);
    // Returns nullopt both when no default is stored and when loading fails; a load failure also
    // fails the test.
    return settings ? settings->default_transcription_provider_id : std::nullopt;
  }

  void set_default(std::optional<std::string> id) {
    // Saves a default-constructed settings document with only the default id set, so every other
    // setting is at its default.
    db::AppSettings settings;
    settings.default_transcription_provider_id = std::move(id);
    ASSERT_TRUE(db::settings::save(pool(), settings));
  }

  void seed() {
    auto seeded = db::seed::providers(pool(), ai::seed_presets());
    ASSERT_TRUE(seeded) << seeded.error().display(false);
  }

  fakes::ScopedUiLanguage language_;
};

TEST_F(SeedTest, AnEmptyDatabaseGetsTheBuiltInServiceAsDefault) {
  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 1u);
  const auto& builtin = all.front();
  EXPECT_TRUE(std::regex_match(builtin.id, kUuid)) << builtin.id;
  // An empty database gains exactly one built-in row, with no key, no options and the built-in
  // address, and that row becomes the default.
  EXPECT_EQ(builtin.preset, "quillowind");
  EXPECT_EQ(builtin.name, "Quillowind");
  EXPECT_EQ(builtin.base_url, ai::builtin_base_url());
  EXPECT_EQ(builtin.api_key, "");
  EXPECT_EQ(builtin.model, "qwen-audio-3.1-asr-flash");
  EXPECT_TRUE(builtin.options.is_null());
  EXPECT_EQ(default_id(), builtin.id);
}

TEST_F(SeedTest, TheBuiltInRowNameIsTheSameInChinese) {
  fakes::ScopedUiLanguage chinese(true);
  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 1u);
  // The built-in row gets the same name whichever UI language is active while seeding.
  EXPECT_EQ(all.front().name, "Quillowind");
}

TEST_F(SeedTest, AnOldBaseAddressIsCorrectedKeepingEverythingElse) {
  const auto old =
      add("quillowind", "My service", "https://old.example/v1", "session-token", "older-model");
  // The options are set with raw SQL to check that the seed keeps a field it does not manage.
  exec(R"(UPDATE providers SET options = '{"keep":1}')");
  set_default(old.id);

  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 1u);
  const auto& fixed = all.front();
  // Only base_url changes. The id, name, key, model, options, creation time and default setting
  // all stay as they were.
  EXPECT_EQ(fixed.id, old.id);
  EXPECT_EQ(fixed.name, "My service");
  EXPECT_EQ(fixed.api_key, "session-token");
  EXPECT_EQ(fixed.model, "older-model");
  EXPECT_EQ(fixed.options, util::json::Json::parse(R"({"keep":1})"));
  EXPECT_EQ(fixed.created_at, old.created_at);
  EXPECT_EQ(fixed.base_url, ai::builtin_base_url());
  EXPECT_EQ(default_id(), old.id);
}

TEST_F(SeedTest, OnlyTheFirstBuiltInRowByNameIsCorrected) {
  // The insert order differs from name order because B sorts before b by byte value. Only the
  // first row in name order gets the new address and becomes the default; the other keeps its old
  // address.
  const auto second = add("quillowind", "b", "https://old.example/v1");
  const auto first = add("quillowind", "B", "https://old.example/v1");
  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, first.id);
  EXPECT_EQ(all[0].base_url, ai::builtin_base_url());
  EXPECT_EQ(all[1].id, second.id);
  EXPECT_EQ(all[1].base_url, "https://old.example/v1");
  EXPECT_EQ(default_id(), first.id);
}

TEST_F(SeedTest, RowsOfUnknownPresetsAreDeletedAndTheDefaultMoves) {
  // Neither preset exactly matches a seed preset; the capitalised one fails because the match is
  // case-sensitive. Both rows are deleted, a fresh built-in row is added, and it takes over as the
  // default because the old default is gone.
  const auto gone = add("openrouter", "Router", "https://openrouter.example/api/v1", "key");
  const auto capital = add("Quillowind", "Capital", "https://x.example/v1");
  set_default(gone.id);

  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all.front().id, gone.id);
  EXPECT_NE(all.front().id, capital.id);
  EXPECT_EQ(all.front().preset, "quillowind");
  EXPECT_EQ(default_id(), all.front().id);
}

TEST_F(SeedTest, ADefaultNamingAnotherPresetsRowIsKeptAndTheDocumentNotWritten) {
  const auto local = add("whisper-cpp", "Local Whisper", "http://127.0.0.1:8477", "", "local");
  // Written by hand, so a save by the seed would show as a normalised text.
  const std::string document =
      R"({ "defaultTranscriptionProviderId": ")" + local.id + R"(", "unknownKey": 1 })";
  // The local row is kept and a built-in row is added. The default still names an existing row, so
  // the document must stay as written, spacing and unknown key included.
  exec("INSERT INTO settings (key, value) VALUES ('app', '" + document + "')");

  seed();
  const auto all = providers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(default_id(), local.id);
  EXPECT_EQ(column("SELECT value AS v FROM settings WHERE key = 'app'"),
            std::vector<std::string>{document});
}

TEST_F(SeedTest, AnUnreadableSettingsDocumentIsNotOverwritten) {
  // A damaged document still holds the user's settings; the seed must not replace it with
  // the defaults just to name a default provider.
  const std::string damaged = R"({"theme":"dark","historyRetention":"year"})";
  exec("INSERT INTO settings (key, value) VALUES ('app', '" + damaged + "')");

  // The built-in row is still added even though the document is left untouched.
  seed();
  ASSERT_EQ(providers().size(), 1u);
  EXPECT_EQ(column("SELECT value AS v FROM settings WHERE key = 'app'"),
            std::vector<std::string>{damaged});
}

TEST_F(SeedTest, ASecondRunChangesNothing) {
  add("whisper-cpp", "Local", "http://127.0.0.1:8477");
  add("quillowind", "Quillowind", "https://old.example/v1", "token");
  seed();
  const auto rows = providers();
  const auto document = column("SELECT value AS v FROM settings WHERE key = 'app'");
  ASSERT_EQ(document.size(), 1u);

  // After the first run has corrected the address and set the default, a second run must find
  // nothing to change, so the update times also stay equal.
  seed();
  EXPECT_EQ(providers(), rows);  // every field, updated_at included
  EXPECT_EQ(column("SELECT value AS v FROM settings WHERE key = 'app'"), document);
}

class BackfillTest : public SeedTest {
 protected:
  void add_take(const std::string& id, const std::string& output, int duration_ms,
                const std::string& status, const std::string& created_at) {
    // Values are pasted into the SQL text. word_count starts at 99 so that any recount shows.
    exec("INSERT INTO takes (id, output, duration_ms, word_count, status, created_at) VALUES ('" +
         id + "', '" + output + "', " + std::to_string(duration_ms) + ", 99, '" + status + "', '" +
         created_at + "')");
  }

  void add_three_takes() {
    // t3 has status error, so its word count is recounted but it gets no usage row.
    add_take("t1", "hello world", 1500, "ok", "2025-03-01T10:00:00.000000+00:00");
    add_take("t2", "one two, three", 2500, "ok", "2025-03-02T11:00:00.000000+00:00");
    add_take("t3", "你好", 900, "error", "2025-03-03T12:00:00.000000+00:00");
  }

  void backfill() {
    auto done = db::seed::backfill_usage(pool());
    ASSERT_TRUE(done) << done.error().display(false);
  }

  std::vector<std::string> word_counts() {
    // Each entry is an id=count string, in id order, so one vector comparison checks every take.
    return column("SELECT id || '=' || word_count AS v FROM takes ORDER BY id");
  }
  std::vector<std::string> usage_rows() {
    return column(
        "SELECT created_at || ' ' || words || ' ' || duration_ms AS v FROM usage ORDER BY "
        "created_at");
  }
  std::vector<std::string> markers() {
    return column("SELECT value AS v FROM settings WHERE key = 'usage_backfilled'");
  }
};

TEST_F(BackfillTest, CountsEveryTakeAndWritesUsageForSuccessfulOnes) {
  add_three_takes();
  fakes::CapturedLog log("quillowind_lib::db::usage");
  backfill();

  // The comma does not split words, so t2 has three, and the two-character Chinese text counts as
  // 2.
  EXPECT_EQ(word_counts(), (std::vector<std::string>{"t1=2", "t2=3", "t3=2"}));
  // Each usage row copies the take's creation time, its new word count and its duration. Only
  // takes with status ok get one.
  EXPECT_EQ(usage_rows(), (std::vector<std::string>{"2025-03-01T10:00:00.000000+00:00 2 1500",
                                                    "2025-03-02T11:00:00.000000+00:00 3 2500"}));
  for (const auto& id : column("SELECT id AS v FROM usage"))
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;

  const auto marker = markers();
  ASSERT_EQ(marker.size(), 1u);
  // The marker holds a timestamp already in normalised stored form, so normalise returns it
  // unchanged.
  auto normalised = util::time::normalise(marker.front());
  ASSERT_TRUE(normalised) << marker.front();
  EXPECT_EQ(*normalised, marker.front());  // already in the stored form

  // The log counts all three takes, not just the two that got usage rows.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"usage: counted 3 take(s) from before"});
}

TEST_F(BackfillTest, WithNoTakesOnlyTheMarkerIsWrittenAndNothingLogged) {
  fakes::CapturedLog log("quillowind_lib::db::usage");
  backfill();
  EXPECT_EQ(markers().size(), 1u);
  EXPECT_TRUE(usage_rows().empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(BackfillTest, RunsOnceUntilTheMarkerIsRemoved) {
  add_three_takes();
  backfill();
  const auto marker = markers();
  // Changing every word count makes a recount on the second run visible.
  exec("UPDATE takes SET word_count = 7");

  fakes::CapturedLog log("quillowind_lib::db::usage");
  backfill();
  // The marker is unchanged, no usage rows are added, the counts are untouched and nothing is
  // logged, so the run was skipped entirely.
  EXPECT_EQ(markers(), marker);
  EXPECT_EQ(usage_rows().size(), 2u);
  EXPECT_EQ(word_counts(), (std::vector<std::string>{"t1=7", "t2=7", "t3=7"}));
  EXPECT_TRUE(log.messages().empty());

  exec("DELETE FROM settings WHERE key = 'usage_backfilled'");
  backfill();
  // Once the marker is gone the backfill runs again and adds two more usage rows next to the first
  // two.
  EXPECT_EQ(usage_rows().size(), 4u);
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(BackfillTest, AFailureLeavesNothingOfTheAttempt) {
  add_three_takes();
  // The second usage row fails after the first one and some word counts were written.
  exec(
      "CREATE TRIGGER refuse_three BEFORE INSERT ON usage WHEN NEW.words = 3 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // The trigger aborts the insert for t2's three words. Counts back at 99, no usage rows and no
  // marker show that the failed run left no trace.
  auto done = db::seed::backfill_usage(pool());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(word_counts(), (std::vector<std::string>{"t1=99", "t2=99", "t3=99"}));
  EXPECT_TRUE(usage_rows().empty());
  EXPECT_TRUE(markers().empty());

  // No marker was left behind, so a retry after dropping the trigger runs in full.
  exec("DROP TRIGGER refuse_three");
  backfill();
  EXPECT_EQ(usage_rows().size(), 2u);
}

class LanguageTest : public SeedTest {
 protected:
  void store_language(const std::string& language) {
    db::AppSettings settings;
    // A default-constructed settings document with only the language set.
    settings.language = language;
    ASSERT_TRUE(db::settings::save(pool(), settings));
  }
};

TEST_F(LanguageTest, TheStoredLanguageOrTheSystemsSetsTheFlag) {
  struct Case {
    const char* name;
    const char* language;
    const char* system_locale;
    bool flag_before;
    bool chinese_after;
  };
  // "system" and any unknown value such as fr defer to the locale, while en and zh override it. A
  // Chinese locale, zh_TW included, sets the flag; any other locale clears it. flag_before always
  // starts opposite to the expected result, so every case must change the flag.
  const std::vector<Case> cases = {
      {"system, neither Chinese nor English", "system", "ja_JP.UTF-8", true, false},
      {"en on a Chinese system", "en", "zh_CN.UTF-8", true, false},
      {"zh on an English system", "zh", "en_US.UTF-8", false, true},
      {"system on a Chinese system", "system", "zh_CN.UTF-8", false, true},
      {"an unknown value means the system", "fr", "zh_TW.UTF-8", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // LANGUAGE gets the first five characters of the locale, e.g. zh_CN from zh_CN.UTF-8. LC_ALL
    // and LC_MESSAGES are unset so they cannot override LANG.
    fakes::ScopedEnv language_list("LANGUAGE", std::string(c.system_locale).substr(0, 5));
    fakes::ScopedEnv all("LC_ALL", std::nullopt);
    fakes::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    fakes::ScopedEnv lang("LANG", c.system_locale);
    store_language(c.language);
    lang::set_ui_chinese(c.flag_before);

    ASSERT_TRUE(db::seed::apply_language(pool()));
    EXPECT_EQ(lang::ui_is_chinese(), c.chinese_after);
  }
}

TEST_F(LanguageTest, WithNoStoredSettingsTheSystemDecides) {
  // No settings row exists, so the system decides. With LANGUAGE at en_GB, the flag that was set
  // to true beforehand is cleared.
  fakes::ScopedEnv language_list("LANGUAGE", "en_GB");
  lang::set_ui_chinese(true);
  ASSERT_TRUE(db::seed::apply_language(pool()));
  EXPECT_FALSE(lang::ui_is_chinese());
}

}  // namespace

#include "db/db.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/presets.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

// What start-up leaves behind that a second start must not touch.
struct Snapshot {
  std::vector<db::Provider> providers;
  std::vector<std::string> settings;  // "key=value" rows
  std::vector<std::string> usage;

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const db::DbPool& pool) {
  auto providers = db::providers::list(pool);
  EXPECT_TRUE(providers);
  return {providers.value_or(std::vector<db::Provider>{}),
          fakes::column(pool, "SELECT key || '=' || value AS v FROM settings ORDER BY key"),
          fakes::column(
              pool, "SELECT id || ' ' || created_at || ' ' || words AS v FROM usage ORDER BY id")};
}

class OpenTest : public ::testing::Test {
 protected:
  fakes::ScopedUiLanguage language_;
  // An English system, so the stored "system" language gives a flag different from its
  // initial Chinese.
  fakes::ScopedEnv language_list_{"LANGUAGE", "en_US"};
  fakes::TempDir dir_;
  fs::path file_ = dir_.path() / "data" / "quillowind.sqlite3";
};

TEST_F(OpenTest, AFreshDatabaseEndsWithTheBuiltInProviderTheMarkerAndTheLanguage) {
  lang::set_ui_chinese(true);
  auto pool = db::open(file_, ai::seed_presets());
  ASSERT_TRUE(pool) << pool.error().display(false);
  EXPECT_TRUE(fs::exists(file_));

  auto providers = db::providers::list(*pool);
  ASSERT_TRUE(providers);
  ASSERT_EQ(providers->size(), 1u);
  EXPECT_EQ(providers->front().name, "Quillowind");
  EXPECT_EQ(providers->front().preset, "quillowind");
  EXPECT_EQ(providers->front().base_url, ai::builtin_base_url());

  auto settings = db::settings::load_checked(*pool);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->parsed);
  EXPECT_EQ(settings->settings.default_transcription_provider_id, providers->front().id);

  EXPECT_EQ(
      fakes::column(*pool, "SELECT value AS v FROM settings WHERE key = 'usage_backfilled'").size(),
      1u);
  EXPECT_FALSE(lang::ui_is_chinese());
}

TEST_F(OpenTest, ASecondOpenChangesNothing) {
  std::optional<Snapshot> first;
  {
    auto pool = db::open(file_, ai::seed_presets());
    ASSERT_TRUE(pool) << pool.error().display(false);
    first = snapshot(*pool);
  }
  auto pool = db::open(file_, ai::seed_presets());
  ASSERT_TRUE(pool) << pool.error().display(false);
  EXPECT_EQ(snapshot(*pool), *first);
}

TEST_F(OpenTest, TheStoredLanguageIsAppliedOnOpen) {
  {
    auto pool = db::open(file_, ai::seed_presets());
    ASSERT_TRUE(pool);
    auto settings = db::settings::load(*pool);
    ASSERT_TRUE(settings);
    settings->language = "zh";
    ASSERT_TRUE(db::settings::save(*pool, *settings));
  }
  lang::set_ui_chinese(false);
  auto pool = db::open(file_, ai::seed_presets());
  ASSERT_TRUE(pool) << pool.error().display(false);
  EXPECT_TRUE(lang::ui_is_chinese());
}

TEST_F(OpenTest, AFailingSeedFailsTheOpen) {
  {
    auto pool = db::open(file_, ai::seed_presets());
    ASSERT_TRUE(pool);
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    // The backfill runs again and has nowhere to write the take's usage row.
    ASSERT_TRUE(
        (*lease)->exec("INSERT INTO takes (id, output, created_at) VALUES ('t', 'words', "
                       "'2025-01-01T00:00:00+00:00'); "
                       "DELETE FROM settings WHERE key = 'usage_backfilled'; DROP TABLE usage;"));
  }
  auto pool = db::open(file_, ai::seed_presets());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), AppError::Kind::Db);
}

}  // namespace

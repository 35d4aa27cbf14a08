#include "db/db.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ai/presets.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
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

  // The database is not opened, and the error names the file at fault and says why, in the
  // user's language.
  void expect_open_refused(const fs::path& at, const std::string& english,
                           const std::string& chinese) {
    for (bool in_chinese : {false, true}) {
      lang::set_ui_chinese(in_chinese);
      auto pool = db::open(file_, ai::seed_presets());
      ASSERT_FALSE(pool);
      EXPECT_EQ(pool.error().kind(), AppError::Kind::Db);
      EXPECT_EQ(pool.error().display(in_chinese),
                in_chinese ? "数据库出错：" + at.string() + " " + chinese
                           : "database error: " + at.string() + " " + english);
    }
  }
};

TEST_F(OpenTest, IsNewUntilTheFileHoldsTables) {
  fs::create_directories(file_.parent_path());
  EXPECT_TRUE(db::is_new(file_)) << "missing";
  std::ofstream(file_).flush();
  ASSERT_EQ(fs::file_size(file_), 0u);
  EXPECT_TRUE(db::is_new(file_)) << "empty";
  EXPECT_EQ(fs::file_size(file_), 0u) << "the check wrote nothing";
  {
    auto pool = db::open(file_, ai::seed_presets());
    ASSERT_TRUE(pool) << pool.error().display(false);
    EXPECT_FALSE(db::is_new(file_)) << "open, with its tables";
  }
  EXPECT_FALSE(db::is_new(file_)) << "closed, with its tables";
  std::ofstream(file_, std::ios::trunc) << "not a database at all, but something";
  EXPECT_FALSE(db::is_new(file_)) << "not a database: open says why";
}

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

// Everything in a folder, by name, so that a file made there shows.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OpenTest, ADatabaseFileThatIsALinkIsRefusedAndNothingIsTouched) {
  // A database elsewhere, made and closed, and a name there that holds nothing yet.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const fs::path existing = elsewhere / "kept.sqlite3";
  ASSERT_TRUE(db::open(existing, ai::seed_presets()));
  const fs::path missing = elsewhere / "missing.sqlite3";
  const std::string bytes = fakes::read_file(existing);
  const auto before = names_in(elsewhere);
  fs::create_directories(file_.parent_path());

  for (const fs::path& target : {existing, missing}) {
    SCOPED_TRACE(target.filename());
    fs::remove(file_);
    fs::create_symlink(target, file_);
    EXPECT_FALSE(db::is_new(file_)) << "a link is no new database: open says why";
    expect_open_refused(file_,
                        "is a symbolic link to " + target.string() +
                            ", and the database is not opened through a link",
                        "是指向 " + target.string() + " 的符号链接，数据库不经由链接打开");
    EXPECT_EQ(names_in(elsewhere), before) << "no file made beside the target";
    EXPECT_EQ(names_in(file_.parent_path()), std::vector<std::string>{"quillowind.sqlite3"});
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fakes::read_file(existing), bytes);
  }
}

// The files SQLite keeps beside the database are opened where they lie too, and each of the
// four must be a file of its own: through a link, or a second name of a file elsewhere, a
// connection would write that file. The refusal names the file and says why.
TEST_F(OpenTest, WhatIsNoFileOfItsOwnInTheDatabasesPlacesIsRefusedSayingWhy) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const fs::path kept = elsewhere / "kept.sqlite3";
  ASSERT_TRUE(db::open(kept, ai::seed_presets()));
  const fs::path empty = elsewhere / "empty";
  std::ofstream(empty).flush();
  const fs::path notes = elsewhere / "notes.txt";
  std::ofstream(notes) << "mine";
  const std::string kept_bytes = fakes::read_file(kept);
  const auto before = names_in(elsewhere);
  const std::string db = file_.string();

  struct Case {
    const char* what;
    fs::path at;  // the name that is no file of its own
    std::function<void(const fs::path&)> make;
    std::string english;  // after "database error: {at} "
    std::string chinese;  // after "数据库出错：{at} "
  };
  const auto hard_link = [](const fs::path& to) {
    return [to](const fs::path& at) { fs::create_hard_link(to, at); };
  };
  const auto symbolic_link = [](const fs::path& to) {
    return [to](const fs::path& at) { fs::create_symlink(to, at); };
  };
  const std::string hard_en =
      "is a hard link, one of 2 names of the same file, and the database is not opened through "
      "a link";
  const std::string hard_zh = "是硬链接（同一文件共有 2 个名字），数据库不经由链接打开";
  const Case cases[] = {
      {"a database elsewhere", file_, hard_link(kept), hard_en, hard_zh},
      {"an empty file elsewhere", file_, hard_link(empty), hard_en, hard_zh},
      {"-wal to a file elsewhere", db + "-wal", hard_link(notes), hard_en, hard_zh},
      {"-shm to a file elsewhere", db + "-shm", hard_link(notes), hard_en, hard_zh},
      {"-journal to a file elsewhere", db + "-journal", hard_link(notes), hard_en, hard_zh},
      {"-wal linked", db + "-wal", symbolic_link(notes),
       "is a symbolic link to " + notes.string() +
           ", and the database is not opened through a link",
       "是指向 " + notes.string() + " 的符号链接，数据库不经由链接打开"},
      {"-shm linked", db + "-shm", symbolic_link(notes),
       "is a symbolic link to " + notes.string() +
           ", and the database is not opened through a link",
       "是指向 " + notes.string() + " 的符号链接，数据库不经由链接打开"},
      {"-journal linked to nothing", db + "-journal", symbolic_link(elsewhere / "gone"),
       "is a symbolic link to " + (elsewhere / "gone").string() +
           ", and the database is not opened through a link",
       "是指向 " + (elsewhere / "gone").string() + " 的符号链接，数据库不经由链接打开"},
      {"a folder in the database's place", file_,
       [](const fs::path& at) { fs::create_directory(at); },
       "is a folder, not a file, and the database cannot be opened from it",
       "是文件夹而不是文件，数据库无法从中打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    c.make(c.at);
    EXPECT_FALSE(db::is_new(file_)) << "no new database: open says why";
    expect_open_refused(c.at, c.english, c.chinese);
    EXPECT_EQ(names_in(elsewhere), before) << "no file made beside the target";
    EXPECT_EQ(fakes::read_file(kept), kept_bytes);
    EXPECT_EQ(fakes::read_file(notes), "mine");
    EXPECT_EQ(fs::file_size(empty), 0u);
  }
}

// The names are looked at before a connection opens, but SQLite opens the companions by name
// whenever it needs them, later: a companion that became a second name of a file elsewhere
// after the look (here while the connection runs without a write-ahead log, which takes the
// "-wal" and "-shm" away) is refused by what was opened, and the file elsewhere keeps its bytes.
TEST_F(OpenTest, ACompanionLinkedAfterTheNamesWereLookedAtIsRefusedOnceOpened) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path victim = elsewhere / "notes.txt";
  const std::string db = file_.string();
  const std::string to_wal = "PRAGMA journal_mode = WAL; INSERT INTO settings VALUES ('p', '1')";
  struct Case {
    std::string at;       // the companion made a link
    std::string written;  // what then needs it
    std::string held;     // what the file elsewhere holds
  };
  const Case cases[] = {
      {db + "-wal", to_wal, std::string(5000, 'm')},
      {db + "-shm", to_wal, std::string(5000, 'm')},
      // Empty: a journal with bytes in it would be taken for one a crash left, only read.
      {db + "-journal", "INSERT INTO settings VALUES ('p', '1')", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    fs::remove_all(file_.parent_path());
    std::ofstream(victim, std::ios::trunc) << c.held;
    auto pool = db::open(file_, ai::seed_presets());
    ASSERT_TRUE(pool) << pool.error().display(false);
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("PRAGMA journal_mode = DELETE"));
    ASSERT_FALSE(fs::exists(c.at)) << "the companion is made again by name";
    fs::create_hard_link(victim, c.at);

    auto written = (*lease)->exec(c.written);
    EXPECT_FALSE(written) << "written through the link";
    if (!written) {
      EXPECT_EQ(written.error().display(false),
                "database error: " + c.at +
                    " is a hard link, one of 2 names of the same file, and the database is not "
                    "opened through a link");
    }
    EXPECT_TRUE(fakes::read_file(victim) == c.held) << "the file elsewhere was written";
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"notes.txt"});
  }
}

// SQLite's file access without locking, made the default for the scope. It has no shared
// memory, so a file opened through it cannot keep a write-ahead log: the situation of a data
// folder on a file system that offers none.
class ScopedVfsWithoutSharedMemory {
 public:
  ScopedVfsWithoutSharedMemory() : old_(sqlite3_vfs_find(nullptr)) {
    sqlite3_vfs* none = sqlite3_vfs_find("unix-none");
    EXPECT_NE(none, nullptr);
    if (none) sqlite3_vfs_register(none, 1);
  }
  ~ScopedVfsWithoutSharedMemory() { sqlite3_vfs_register(old_, 1); }
  ScopedVfsWithoutSharedMemory(const ScopedVfsWithoutSharedMemory&) = delete;
  ScopedVfsWithoutSharedMemory& operator=(const ScopedVfsWithoutSharedMemory&) = delete;

 private:
  sqlite3_vfs* old_;
};

TEST_F(OpenTest, ADatabaseWithoutAWriteAheadLogSaysSoAndStillOpens) {
  struct Case {
    bool shared_memory;
    std::vector<std::string> warnings;
  };
  const fs::path without = dir_.path() / "without" / "quillowind.sqlite3";
  const Case cases[] = {
      {true, {}},
      {false,
       {"the database " + without.string() +
        " cannot use write-ahead logging; its journal mode stays \"delete\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared_memory);
    const fs::path file = c.shared_memory ? file_ : without;
    fakes::CapturedLog log("quillowind_lib::db");
    std::optional<ScopedVfsWithoutSharedMemory> vfs;
    if (!c.shared_memory) vfs.emplace();
    auto pool = db::open(file, ai::seed_presets());
    ASSERT_TRUE(pool) << pool.error().display(false);
    std::vector<std::string> warnings;
    for (const auto& record : log.records())
      if (record.level == spdlog::level::warn) warnings.push_back(record.text);
    EXPECT_EQ(warnings, c.warnings);
    // Opened all the same: the seed ran and wrote its rows.
    EXPECT_EQ(db::providers::list(*pool).value_or(std::vector<db::Provider>{}).size(), 1u);
  }
}

}  // namespace

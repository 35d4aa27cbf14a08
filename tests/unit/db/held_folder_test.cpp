// The database as the running program opens it: through the descriptor of the data folder it
// holds ("/proc/self/fd/{n}/quillowind.sqlite3"). Whatever is done to the folder's name or to the
// file's name afterwards, every connection, journal and companion stays on the held folder's own
// files, and none is opened through a link.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/presets.hpp"
#include "db/db.hpp"
#include "db/files.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/fd.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string sql_text(const fs::path& file, const std::string& query) {
  sqlite3* raw = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        raw, query.c_str(),
        [](void* text, int, char** values, char**) {
          *static_cast<std::string*>(text) += values[0] ? values[0] : "NULL";
          return 0;
        },
        &out, nullptr);
  sqlite3_close_v2(raw);
  return out;
}

// The call SQLite's own file layer opens every file with, run `before` the first time it is
// asked for a file named `name`, for the scope: what another process could do between the
// program's look at the name and SQLite's open.
class ScopedBeforeOpen {
 public:
  ScopedBeforeOpen(std::string name, std::function<void()> before) {
    db::check_what_is_opened();
    vfs_ = sqlite3_vfs_find(nullptr);
    previous_ = reinterpret_cast<OpenCall>(vfs_->xGetSystemCall(vfs_, "open"));
    current() = {std::move(name), std::move(before), previous_};
    vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_call));
  }
  ~ScopedBeforeOpen() {
    vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(previous_));
    current() = {};
  }
  ScopedBeforeOpen(const ScopedBeforeOpen&) = delete;
  ScopedBeforeOpen& operator=(const ScopedBeforeOpen&) = delete;

 private:
  using OpenCall = int (*)(const char*, int, int);
  struct Hook {
    std::string name;
    std::function<void()> before;
    OpenCall next = nullptr;
  };
  static Hook& current() {
    static Hook hook;
    return hook;
  }
  static int open_call(const char* path, int flags, int mode) {
    Hook& hook = current();
    if (hook.before && fs::path(path).filename() == hook.name) std::exchange(hook.before, {})();
    return hook.next(path, flags, mode);
  }

  sqlite3_vfs* vfs_ = nullptr;
  OpenCall previous_ = nullptr;
};

class HeldFolderTest : public ::testing::Test {
 protected:
  fakes::ScopedUiLanguage language_;
  fakes::TempDir dir_;
  fs::path folder_ = dir_.path() / "data";
  fs::path elsewhere_ = dir_.path() / "elsewhere";
  util::Fd held_{-1};

  void SetUp() override {
    lang::set_ui_chinese(false);
    fs::create_directories(folder_);
    fs::create_directories(elsewhere_);
    held_ = util::Fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(held_.get(), 0);
  }

  // The database file as the program names it: through the held folder's descriptor.
  fs::path held_file() const {
    return fmt::format("/proc/self/fd/{}/quillowind.sqlite3", held_.get());
  }
};

// A link to a database elsewhere put in the file's place after the name was looked at: the
// open refuses it, saying what it is, and the file it leads to is neither read into the
// program's history nor written.
TEST_F(HeldFolderTest, ALinkSwappedInForTheDatabaseBeforeTheOpenIsNeverFollowed) {
  const fs::path theirs = elsewhere_ / "theirs.sqlite3";
  {
    auto made = db::open(theirs, ai::seed_presets());
    ASSERT_TRUE(made) << made.error().display(false);
  }
  const std::string bytes = fakes::read_file(theirs);
  const auto names = names_in(elsewhere_);
  const fs::path named = folder_ / "quillowind.sqlite3";

  struct Case {
    std::string what;
    std::function<void()> swap;
    std::string why;
  };
  const Case cases[] = {
      {"a symbolic link",
       [&] {
         fs::remove(named);
         fs::create_symlink(theirs, named);
       },
       "is a symbolic link to " + theirs.string() +
           ", and the database is not opened through a link"},
      {"another file renamed into its place",
       [&] {
         fs::copy_file(theirs, elsewhere_ / "copy.sqlite3");
         fs::rename(elsewhere_ / "copy.sqlite3", named);
       },
       "was replaced by another file while it was being opened, and the database opens only the "
       "file it looked at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names_in(folder_)) fs::remove(folder_ / name);
    std::optional<Result<db::DbPool>> pool;
    {
      ScopedBeforeOpen swap("quillowind.sqlite3", c.swap);
      pool.emplace(db::open(held_file(), ai::seed_presets()));
    }
    ASSERT_FALSE(*pool) << "opened through what was swapped in";
    EXPECT_EQ(pool->error().display(false),
              "database error: " + (fs::canonical(folder_) / "quillowind.sqlite3").string() + " " +
                  c.why);
    EXPECT_EQ(fakes::read_file(theirs), bytes) << "the file elsewhere was written";
    EXPECT_EQ(names_in(elsewhere_), names) << "something was made beside it";
  }
}

// Another folder put where the data folder was (a bind mount over it, or the folder moved and
// a new one made by its name): connections opened afterwards, in either journal mode, still
// write the held folder's database, and nothing is made in the folder that now has the name.
TEST_F(HeldFolderTest, ConnectionsOpenedAfterTheFolderWasReplacedStayOnTheHeldFolder) {
  for (const std::string mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir_.path() / "moved");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    held_ = util::Fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(held_.get(), 0);
    db::DbPool::Options options;
    // Closed as soon as they are returned, so every acquire below opens a new connection.
    options.max_lifetime = std::chrono::milliseconds(0);
    auto pool = db::DbPool::open(held_file(), options);
    ASSERT_TRUE(pool) << pool.error().display(false);
    fakes::exec(*pool, "CREATE TABLE notes (text TEXT); PRAGMA journal_mode = " + mode);

    fs::rename(folder_, dir_.path() / "moved");
    fs::create_directories(folder_);
    fakes::exec(*pool, "PRAGMA journal_mode = " + mode + "; INSERT INTO notes VALUES ('kept')");

    EXPECT_EQ(sql_text(dir_.path() / "moved" / "quillowind.sqlite3", "SELECT text FROM notes"),
              "kept");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{})
        << "a file was made in the folder that has the name now";
  }
}

// A folder bind-mounted over the data folder while the program runs (in a mount namespace of
// this test's own, which needs root): a connection opened afterwards writes the held folder's
// database, and the mounted folder gets nothing.
TEST_F(HeldFolderTest, AConnectionOpenedAfterABindMountOverTheFolderStaysOnTheHeldFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of its own";
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  db::DbPool::Options options;
  options.max_lifetime = std::chrono::milliseconds(0);
  auto pool = db::DbPool::open(held_file(), options);
  ASSERT_TRUE(pool) << pool.error().display(false);
  fakes::exec(*pool, "CREATE TABLE notes (text TEXT)");

  const fs::path over = dir_.path() / "over";
  fs::create_directories(over);
  ASSERT_EQ(::mount(over.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr), 0);
  fakes::exec(*pool, "INSERT INTO notes VALUES ('kept')");
  const auto mounted = names_in(folder_);
  ::umount2(folder_.c_str(), MNT_DETACH);

  EXPECT_EQ(mounted, std::vector<std::string>{}) << "a file was made in the folder mounted over it";
  EXPECT_EQ(sql_text(folder_ / "quillowind.sqlite3", "SELECT text FROM notes"), "kept");
}

// The database file removed while the program runs (the data folder being deleted): no
// connection writes the removed file any more, and none makes a new, empty one in its place.
TEST_F(HeldFolderTest, ARemovedDatabaseFileIsNeitherWrittenNorMadeAgain) {
  auto pool = db::open(held_file(), ai::seed_presets());
  ASSERT_TRUE(pool) << pool.error().display(false);
  fakes::exec(*pool, "CREATE TABLE notes (text TEXT)");
  for (const auto& name : names_in(folder_)) fs::remove(folder_ / name);

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto lease = pool->acquire();
    if (!lease) {
      // The connection that had it says why; a new one finds no file to open.
      if (attempt == 0) {
        EXPECT_EQ(lease.error().display(false),
                  "database error: the database file is no longer in the data folder");
      }
      continue;
    }
    auto written = (*lease)->exec("INSERT INTO notes VALUES ('lost')");
    EXPECT_FALSE(written) << "a take went into the removed file";
  }
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{}) << "a database file was made again";
}

}  // namespace

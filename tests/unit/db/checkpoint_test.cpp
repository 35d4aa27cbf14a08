#include "db/checkpoint.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

// The rows of `table` in a copy of `file` made without its log; -1 when the copy has no such
// table.
int rows_in_a_copy(const std::filesystem::path& file, const std::filesystem::path& copy) {
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "SELECT count(*) FROM takes",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::stoi(values[0]);
          return 0;
        },
        &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

TEST(Checkpoint, LeavesEveryCommittedRowInTheFileAlone) {
  fakes::TempDir dir;
  const auto file = dir.path() / "quillowind.sqlite3";
  const auto copy = dir.path() / "copy.sqlite3";
  auto pool = db::DbPool::open(file);
  ASSERT_TRUE(pool);
  // A connection stays open, as the application's do: closing the last one would copy the log
  // into the file by itself.
  auto held = pool->acquire();
  ASSERT_TRUE(held);
  {
    auto writer = pool->acquire();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->exec("CREATE TABLE takes (id TEXT); INSERT INTO takes VALUES ('a')"));
  }
  EXPECT_EQ(rows_in_a_copy(file, copy), -1) << "the table is still in the log alone";

  ASSERT_TRUE(db::checkpoint(*pool, db::Checkpoint::Passive));
  EXPECT_EQ(rows_in_a_copy(file, copy), 1);

  ASSERT_TRUE((*held)->exec("INSERT INTO takes VALUES ('b')"));
  ASSERT_TRUE(db::checkpoint(*pool, db::Checkpoint::Truncate));
  EXPECT_EQ(rows_in_a_copy(file, copy), 2);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "quillowind.sqlite3-wal"), 0u)
      << "a truncating checkpoint empties the log";
}

TEST(Checkpoint, AReaderInTheWayIsAnErrorAndLosesNothing) {
  fakes::TempDir dir;
  const auto file = dir.path() / "quillowind.sqlite3";
  auto pool =
      db::DbPool::open(file, {.connection = {.busy_timeout = std::chrono::milliseconds(0)}});
  ASSERT_TRUE(pool);
  auto reader = pool->acquire();
  ASSERT_TRUE(reader);
  {
    auto writer = pool->acquire();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->exec("CREATE TABLE takes (id TEXT); INSERT INTO takes VALUES ('a')"));
    // A read that holds the snapshot taken after the first write.
    ASSERT_TRUE((*reader)->exec("BEGIN; SELECT count(*) FROM takes"));
    ASSERT_TRUE((*writer)->exec("INSERT INTO takes VALUES ('b')"));
  }
  auto done = db::checkpoint(*pool, db::Checkpoint::Truncate);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::Db);
  ASSERT_TRUE((*reader)->exec("COMMIT"));
  ASSERT_TRUE(db::checkpoint(*pool, db::Checkpoint::Truncate));
  EXPECT_EQ(rows_in_a_copy(file, dir.path() / "copy.sqlite3"), 2);
}

}  // namespace

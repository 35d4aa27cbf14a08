// Databases for the storage tests: a freshly migrated one in a temporary folder, and raw SQL to
// set rows up and look at them without going through the stores under test.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/connect.hpp"
#include "db/pool.hpp"
#include "fakes/scratch.hpp"

namespace fakes {

// Runs one or more statements on a connection from the pool; a failure fails the test.
inline void exec(const db::DbPool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  ASSERT_TRUE(lease) << lease.error().display(false);
  auto done = (*lease)->exec(sql);
  ASSERT_TRUE(done) << done.error().display(false);
}

// The text of the column named `v` of every row, in the query's order, with the arguments
// bound to ?1, ?2, ... A row whose `v` is not text reads as "<unreadable>".
template <class... Args>
std::vector<std::string> column(const db::DbPool& pool, const std::string& sql,
                                const Args&... args) {
  std::vector<std::string> values;
  auto lease = pool.acquire();
  EXPECT_TRUE(lease);
  if (!lease) return values;
  auto statement = (*lease)->prepare(sql);
  EXPECT_TRUE(statement) << sql;
  if (!statement) return values;
  statement->bind_all(args...);
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row) << sql;
    if (!row || !*row) break;
    values.push_back(statement->text("v").value_or("<unreadable>"));
  }
  return values;
}

// A test with a database of its own, created and migrated as start-up does, without the seed.
class MigratedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::connect(dir_.path() / "quillowind.sqlite3");
    ASSERT_TRUE(opened) << opened.error().display(false);
    pool_.emplace(std::move(*opened));
  }

  const db::DbPool& pool() const { return *pool_; }
  void exec(const std::string& sql) { fakes::exec(pool(), sql); }
  std::vector<std::string> column(const std::string& sql) { return fakes::column(pool(), sql); }

  TempDir dir_;
  std::optional<db::DbPool> pool_;
};

}  // namespace fakes

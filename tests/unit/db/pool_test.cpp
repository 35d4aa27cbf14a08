/*
 * Exercises db::DbPool on a fresh database file per test, opened through the fixture's open
 * helper. Tests take leases, end them by letting the lease leave a block so the connection
 * returns, and then check what the next acquire receives: the same connection, shown by the
 * temporary marker table, or a newly opened one. The connection limit is checked with a short
 * acquire timeout and with six threads contending. Health checks, idle and lifetime limits, open
 * transactions and per-connection settings are each judged by what a connection looks like when it
 * is leased again.
 */
#include "db/pool.hpp"

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

using namespace std::chrono_literals;

// Temporary tables belong to one connection, so a marker table tells whether a lease got the
// same connection back or a new one.
void mark(db::Connection& connection) {
  ASSERT_TRUE(connection.exec("CREATE TEMP TABLE marker (x INTEGER)"));
}
bool marked(db::Connection& connection) {
  // A failed prepare, a step that yields no row or an error, and a missing column all read as
  // unmarked, so only a connection that ran mark answers true.
  auto s = connection.prepare("SELECT count(*) AS n FROM temp.sqlite_master WHERE name = 'marker'");
  return s && s->step().value_or(false) && s->integer("n").value_or(0) == 1;
}

class PoolTest : public ::testing::Test {
 protected:
  // Fails the current test if the pool cannot open and reports the error text. Options are given
  // with designated initializers, so any field a test leaves out keeps the pool's default.
  db::DbPool open(db::DbPool::Options options) {
    auto pool = db::DbPool::open(file_, options);
    EXPECT_TRUE(pool) << pool.error().text();
    return std::move(*pool);
  }

  fakes::TempDir dir_;
  // dir_ is declared first, so the scratch directory exists before this path is built from it, and
  // every test starts with no database file.
  std::filesystem::path file_ = dir_.path() / "pool.sqlite3";
};

TEST_F(PoolTest, OpeningCreatesTheFileWithItsFirstConnection) {
  auto pool = open({});
  EXPECT_EQ(pool.file(), file_);
  EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(PoolTest, AnUnusableFileFailsTheOpenItself) {
  {
    // 4096 bytes of 'x' are not a readable SQLite database, so the first connection fails and open
    // itself returns a Db error.
    std::ofstream out(file_, std::ios::binary);
    out << std::string(4096, 'x');
  }
  auto pool = db::DbPool::open(file_);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), AppError::Kind::Db);

  // The parent directory does not exist, so the file cannot be created and open fails the same
  // way.
  auto nowhere = db::DbPool::open(dir_.path() / "missing" / "pool.sqlite3");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), AppError::Kind::Db);
}

TEST_F(PoolTest, HandsOutAtMostTheMaximumAndTimesOutWaiting) {
  auto pool = open({.max_connections = 2, .acquire_timeout = 20ms});
  auto first = pool.acquire();
  auto second = pool.acquire();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Different addresses prove that two distinct connections are out at once.
  EXPECT_NE(&**first, &**second);

  // Both connections are held and the limit is 2, so this waits the 20ms timeout and fails with
  // the fixed message.
  auto third = pool.acquire();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(third.error().text(), "timed out waiting for a database connection");

  { auto returned = std::move(*first); }
  auto again = pool.acquire();
  ASSERT_TRUE(again) << again.error().text();
}

TEST_F(PoolTest, ManyThreadsNeverHoldMoreThanTheMaximum) {
  // The long timeout means contention alone never makes an acquire fail, so any failure counted
  // below is a real error.
  auto pool = open({.max_connections = 2, .acquire_timeout = 30s});
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto lease = pool.acquire();
        if (!lease || !(*lease)->healthy()) {
          ++failures;
          continue;
        }
        // holding counts the leases held right now. On failure compare_exchange_weak reloads seen,
        // so the loop raises most to now unless another thread has already recorded a value at
        // least as high.
        int now = ++holding;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        --holding;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The peak may be only 1 if the threads never overlapped, so the lower bound is 1.
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
}

TEST_F(PoolTest, AWaiterGetsTheConnectionThatComesBack) {
  auto pool = open({.max_connections = 1, .acquire_timeout = 30s});
  auto held = pool.acquire();
  ASSERT_TRUE(held);
  mark(**held);

  // The waiter blocks on the pool's only connection until the block below returns it. The marker
  // shows that the waiter got that same connection and not a new one.
  auto waiter = std::async(std::launch::async, [&] {
    auto lease = pool.acquire();
    return lease && marked(**lease);
  });
  { auto returned = std::move(*held); }
  EXPECT_TRUE(waiter.get());
}

TEST_F(PoolTest, ReturnedConnectionsAreReused) {
  auto pool = open({});
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    mark(**lease);
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_TRUE(marked(**lease));
}

TEST_F(PoolTest, IdleAndOldConnectionsAreClosedInsteadOfReused) {
  struct Case {
    const char* name;
    db::DbPool::Options options;
  };
  // A zero idle timeout or a zero lifetime makes the returned connection expire at once, so in
  // both cases the second acquire must get a fresh, unmarked connection.
  const Case cases[] = {
      {"idle limit", {.idle_timeout = 0ms}},
      {"lifetime limit", {.max_lifetime = 0ms}},
  };
  for (const auto& c : cases) {
    auto pool = open(c.options);
    {
      auto lease = pool.acquire();
      ASSERT_TRUE(lease) << c.name;
      mark(**lease);
    }
    auto lease = pool.acquire();
    ASSERT_TRUE(lease) << c.name;
    EXPECT_FALSE(marked(**lease)) << c.name;
  }
}

// Refusing every statement is how a connection that stopped answering looks to the pool.
int deny_everything(void*, int, const char*, const char*, const char*, const char*) {
  // An authorizer that returns SQLITE_DENY makes every later prepare on that connection fail with
  // an authorization error.
  return SQLITE_DENY;
}

TEST_F(PoolTest, ABrokenConnectionIsReplacedBeforeItIsHandedOut) {
  auto pool = open({.max_connections = 1});
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    mark(**lease);
    // The authorizer is installed on the leased connection's raw handle, so its health check
    // fails. The pool must then open a replacement, and the missing marker shows that the next
    // lease is a new connection.
    sqlite3_set_authorizer((*lease)->raw(), deny_everything, nullptr);
    EXPECT_FALSE((*lease)->healthy());
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease) << lease.error().text();
  EXPECT_TRUE((*lease)->healthy());
  EXPECT_FALSE(marked(**lease));
}

TEST_F(PoolTest, ATransactionLeftOpenIsRolledBackWhenTheLeaseEnds) {
  auto pool = open({.max_connections = 1});
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    // CREATE TABLE runs in autocommit before BEGIN, so the table survives. BEGIN leaves the insert
    // inside an open transaction when the lease ends, and a count of zero on the next lease shows
    // it was rolled back.
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v INTEGER); BEGIN; INSERT INTO t VALUES (1)"));
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  auto s = (*lease)->prepare("SELECT count(*) AS n FROM t");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->step(), true);
  EXPECT_EQ(s->integer("n"), 0);
}

TEST_F(PoolTest, EveryConnectionHasTheSettings) {
  // Both connections, the one opened with the pool and the one opened on demand, must report WAL
  // journal mode, foreign keys on, synchronous level 1 (NORMAL) and the configured busy timeout.
  auto pool = open({.connection = {.busy_timeout = 4321ms}});
  auto first = pool.acquire();
  auto second = pool.acquire();  // opened on demand, beside the first
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (auto* lease : {&*first, &*second}) {
    auto s = (**lease).prepare(
        "SELECT (SELECT journal_mode FROM pragma_journal_mode) AS journal, "
        "(SELECT foreign_keys FROM pragma_foreign_keys) AS fk, "
        "(SELECT synchronous FROM pragma_synchronous) AS sync, "
        "(SELECT timeout FROM pragma_busy_timeout) AS busy");
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_EQ(s->step(), true);
    EXPECT_EQ(s->text("journal"), "wal");
    EXPECT_EQ(s->integer("fk"), 1);
    EXPECT_EQ(s->integer("sync"), 1);
    EXPECT_EQ(s->integer("busy"), 4321);
  }
}

}  // namespace

#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

using namespace std::chrono_literals;

class SqliteTest : public ::testing::Test {
 protected:
  // A failed open is recorded as a test failure and null is returned, since ASSERT cannot be used
  // in a helper that returns a value.
  std::unique_ptr<db::Connection> connect(db::Connection::Options options = {}) {
    auto connection = db::Connection::open(file_, options);
    EXPECT_TRUE(connection) << connection.error().text();
    return connection ? std::move(*connection) : nullptr;
  }

  // Returns -1 when the count cannot be read.
  static std::int64_t count(db::Connection& connection, const std::string& table) {
    auto statement = connection.prepare("SELECT count(*) AS n FROM " + table);
    EXPECT_TRUE(statement);
    EXPECT_EQ(statement->step(), true);
    return statement->integer("n").value_or(-1);
  }

  // Statements the connection holds prepared: those in its cache and any still borrowed.
  static int prepared(db::Connection& connection) {
    // sqlite3_next_stmt lists every statement on the handle that is not finalized, so both cached
    // and borrowed statements are counted.
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(connection.raw(), nullptr); s;
         s = sqlite3_next_stmt(connection.raw(), s))
      ++n;
    return n;
  }

  fakes::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "test.sqlite3";
};

TEST_F(SqliteTest, EveryBindKindReadsBackAsItWasWritten) {
  auto c = connect();
  ASSERT_TRUE(
      c->exec("CREATE TABLE t (i INTEGER, small INTEGER, s TEXT, empty TEXT, "
              "absent TEXT, some TEXT, none TEXT, b BLOB, eb BLOB)"));
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  {
    auto insert = c->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(insert);
    // bind_all binds positions 1 to 7 in argument order. std::nullopt and an empty optional both
    // store NULL, while an empty std::string stores empty text.
    insert->bind_all(std::int64_t{9'007'199'254'740'993}, -7, "it's ü 中文", std::string(),
                     std::nullopt, std::optional<std::string>("kept"),
                     std::optional<std::string>());
    insert->bind_blob(8, bytes.data(), bytes.size());
    // A null pointer with size zero still binds an empty blob, as the read of eb below shows.
    insert->bind_blob(9, nullptr, 0);
    ASSERT_TRUE(insert->run());
    // One row changed by the last statement.
    EXPECT_EQ(c->changes(), 1);
  }

  auto row = c->prepare("SELECT * FROM t");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  // The wide value must come back exactly, so integers pass through as 64-bit.
  EXPECT_EQ(row->integer("i"), 9'007'199'254'740'993);
  EXPECT_EQ(row->integer("small"), -7);
  EXPECT_EQ(row->text("s"), "it's ü 中文");
  // An empty text is still text, and an empty blob still a blob: neither turns into NULL.
  EXPECT_EQ(row->text("empty"), "");
  // value() unwraps the Result, leaving an empty optional for NULL.
  EXPECT_EQ(row->text_or_null("absent").value(), std::nullopt);
  EXPECT_EQ(row->text_or_null("some").value(), std::optional<std::string>("kept"));
  EXPECT_EQ(row->text_or_null("none").value(), std::nullopt);
  EXPECT_EQ(row->integer_or_null("absent").value(), std::nullopt);
  EXPECT_EQ(row->integer_or_null("small").value(), std::optional<std::int64_t>(-7));
  EXPECT_EQ(row->blob("b"), bytes);
  EXPECT_EQ(row->blob("eb"), std::vector<std::uint8_t>{});
  // After the single row, step reports no more rows.
  EXPECT_EQ(row->step(), false);
}

TEST_F(SqliteTest, ReadingAColumnWrongIsADatabaseErrorThatNamesIt) {
  auto c = connect();
  auto row = c->prepare("SELECT 5 AS n, 'x' AS s, NULL AS absent, x'01' AS b");
  ASSERT_TRUE(row);

  // Reading before the first step fails with a message of its own.
  auto before = row->integer("n");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "no row to read column `n` from");

  ASSERT_EQ(row->step(), true);
  struct Case {
    Result<std::string> got;
    std::string error;
  };
  // Turns any Result into Result<std::string>, so reads of different types fit one array; only the
  // error matters here.
  auto as_text = [](auto result) -> Result<std::string> {
    if (!result) return std::unexpected(result.error());
    return std::string("read");
  };
  // Each reason names the column and, where the column exists, what it holds against what was
  // asked for.
  const Case cases[] = {
      {row->text("missing"), "no column named `missing` in the result"},
      {row->text("absent"), "column `absent` holds NULL, expected text"},
      {row->text("n"), "column `n` holds an integer, expected text"},
      {as_text(row->integer("s")), "column `s` holds text, expected an integer"},
      {as_text(row->integer("absent")), "column `absent` holds NULL, expected an integer"},
      {as_text(row->blob("s")), "column `s` holds text, expected a blob"},
      {as_text(row->text_or_null("b")), "column `b` holds a blob, expected text"},
      {as_text(row->integer_or_null("missing")), "no column named `missing` in the result"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.error;
    EXPECT_EQ(c.got.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(c.got.error().text(), c.error);
  }
}

TEST_F(SqliteTest, SqlFailuresCarrySqlitesOwnText) {
  auto c = connect();
  // The SQL error comes back as SQLite's own message, with kind Db.
  auto bad = c->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error");

  auto exec = c->exec("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().text(), "no such table: nowhere");

  // The second statement would silently never run.
  auto two = c->prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), AppError::Kind::Db);

  // A binding to a parameter that does not exist is reported when the statement runs.
  auto statement = c->prepare("SELECT ?1 AS v");
  ASSERT_TRUE(statement);
  // bind returns the statement, so calls chain; binding index 3 does not fail yet.
  statement->bind(1, 1).bind(3, "nowhere");
  auto stepped = statement->step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().text(), "column index out of range");
}

TEST_F(SqliteTest, StatementsAreCachedUpToTheLimitAndResetWhenReturned) {
  // A cache limit of two, so eviction shows after a few distinct texts.
  auto c = connect({.busy_timeout = 5000ms, .statement_cache = 2});
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_EQ(prepared(*c), 0);

  // The same text three times reuses one cached statement, so only one is prepared after the loop.
  for (int i = 0; i < 3; ++i) {
    auto insert = c->prepare("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(insert);
    insert->bind(1, i);
    ASSERT_TRUE(insert->run());
  }
  EXPECT_EQ(prepared(*c), 1) << "the same text is prepared once";

  // Four more distinct texts against a limit of two: older entries are dropped, and the count
  // stays at two.
  for (const char* sql : {"SELECT 1 AS v", "SELECT 2 AS v", "SELECT 3 AS v", "SELECT 4 AS v"}) {
    auto s = c->prepare(sql);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->step(), true);
  }
  EXPECT_EQ(prepared(*c), 2) << "least recently used texts are dropped beyond the limit";

  // A statement given back mid-iteration starts from the top, with no bindings left over.
  const char* sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    // This scope ends while a row is still pending, which hands the statement back to the cache.
    auto s = c->prepare(sql);
    ASSERT_TRUE(s);
    s->bind(1, 1);
    ASSERT_EQ(s->step(), true);
    ASSERT_EQ(s->integer("v"), 1);
  }
  {
    // The next borrow gets it reset with its bindings cleared, so ?1 is NULL and no row matches.
    auto unbound = c->prepare(sql);
    ASSERT_TRUE(unbound);
    EXPECT_EQ(unbound->step(), false) << "v >= NULL matches nothing";
  }
  // Binding again returns the first row, so the reset left the statement usable.
  auto again = c->prepare(sql);
  ASSERT_TRUE(again);
  again->bind(1, 1);
  ASSERT_EQ(again->step(), true);
  EXPECT_EQ(again->integer("v"), 1);
}

TEST_F(SqliteTest, TheSameTextPreparedWhileInUseIsAStatementOfItsOwn) {
  auto c = connect();
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2)"));
  const char* sql = "SELECT v FROM t ORDER BY v";
  // While outer is borrowed, the same text gives inner as a separate statement. Traced: outer 1
  // pairs with inner 1 and 2, then outer 2 with both, giving 11, 12, 21, 22.
  auto outer = c->prepare(sql);
  ASSERT_TRUE(outer);
  std::vector<std::int64_t> pairs;
  while (outer->step().value_or(false)) {
    auto inner = c->prepare(sql);
    ASSERT_TRUE(inner);
    while (inner->step().value_or(false))
      pairs.push_back(outer->integer("v").value() * 10 + inner->integer("v").value());
  }
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{11, 12, 21, 22}));
  // The cache still holds one statement after both loops.
  EXPECT_EQ(prepared(*c), 1) << "the extra statement is finalized when its handle goes";
}

TEST_F(SqliteTest, ATransactionCommitsOrRollsBackWhenDropped) {
  auto c = connect();
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  {
    // The scope ends without commit, so the insert is rolled back and the count stays 0.
    auto tx = db::Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(*c, "t"), 0);
  EXPECT_TRUE(c->healthy());

  auto tx = db::Transaction::begin(*c);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  // healthy() is false while a transaction is open on the connection.
  EXPECT_FALSE(c->healthy()) << "a connection inside a transaction is not fit to lend";
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count(*c, "t"), 1);
}

TEST_F(SqliteTest, ASecondWriterFailsAtBeginOnceTheBusyTimeoutRunsOut) {
  auto first = connect();
  // second waits only 20 ms; first already holds a write transaction, so second's begin gives up
  // with "database is locked".
  auto second = connect({.busy_timeout = 20ms});
  ASSERT_TRUE(first->exec("CREATE TABLE t (v INTEGER)"));
  auto holding = db::Transaction::begin(*first);
  ASSERT_TRUE(holding);

  auto refused = db::Transaction::begin(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(refused.error().text(), "database is locked");
}

// Counts how often SQLite asked the connection to wait, and tells the test the first time.
struct BusyWatch {
  // Incremented on each retry SQLite asks for; atomic because the handler runs on the waiting
  // writer's thread while the test reads it.
  std::atomic<int> calls{0};
  // Set once, when SQLite first asks to wait.
  std::promise<void> first_wait;

  // Has the shape sqlite3_busy_handler expects: a nonzero return tells SQLite to retry, zero makes
  // it give up with SQLITE_BUSY.
  static int handler(void* self, int attempts) {
    auto* watch = static_cast<BusyWatch*>(self);
    // Only the first call sees zero, so set_value runs once; setting a promise twice would throw.
    if (watch->calls++ == 0) watch->first_wait.set_value();
    sqlite3_sleep(1);
    return attempts < 10'000;  // a safety stop, far beyond what the test needs
  }
};

TEST_F(SqliteTest, BeginImmediateWaitsForTheWriterInsteadOfFailing) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first->exec("CREATE TABLE t (v INTEGER)"));
  BusyWatch watch;
  // Installing a busy handler replaces the connection's busy timeout, so each wait now goes
  // through the watch.
  sqlite3_busy_handler(second->raw(), &BusyWatch::handler, &watch);

  auto holding = db::Transaction::begin(*first);
  ASSERT_TRUE(holding);
  ASSERT_TRUE(first->exec("INSERT INTO t VALUES (1)"));

  // The second writer runs on its own thread and returns the first error text, or "committed".
  auto waiting = std::async(std::launch::async, [&] {
    auto tx = db::Transaction::begin(*second);
    if (!tx) return tx.error().text();
    if (auto done = second->exec("INSERT INTO t VALUES (2)"); !done) return done.error().text();
    if (auto done = tx->commit(); !done) return done.error().text();
    return std::string("committed");
  });
  // Let the first writer finish only once the second is known to be waiting for it.
  watch.first_wait.get_future().wait();
  // first commits only after second is known to be waiting, so second's commit shows that it
  // waited instead of failing.
  ASSERT_TRUE(holding->commit());

  EXPECT_EQ(waiting.get(), "committed");
  EXPECT_GE(watch.calls.load(), 1);
  // Both rows are present: 1 from first, 2 from second.
  EXPECT_EQ(count(*first, "t"), 2);
}

// Why every write transaction begins IMMEDIATE: a deferred one that read before another
// connection committed cannot upgrade to a writer, and SQLite says so at once without waiting.
TEST_F(SqliteTest, ADeferredReadThenWriteFailsWithoutWaiting) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first->exec("CREATE TABLE t (v INTEGER)"));
  BusyWatch watch;
  sqlite3_busy_handler(second->raw(), &BusyWatch::handler, &watch);

  // A plain BEGIN is deferred. The count that follows makes second a reader holding a snapshot.
  ASSERT_TRUE(second->exec("BEGIN"));
  ASSERT_EQ(count(*second, "t"), 0);
  // first commits a write after second's snapshot was taken.
  ASSERT_TRUE(first->exec("INSERT INTO t VALUES (1)"));

  // second's snapshot is now stale, so the write fails at once and the busy handler is never
  // called.
  auto write = second->exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "database is locked");
  EXPECT_EQ(watch.calls.load(), 0);
  // Ends second's transaction before the connections are closed.
  ASSERT_TRUE(second->exec("ROLLBACK"));
}

TEST_F(SqliteTest, EveryConnectionGetsTheSamePragmas) {
  auto c = connect({.busy_timeout = 1234ms});
  // Tries the value as text first, then as an integer. journal_mode reads as text; the other three
  // fail as text and fall through to the integer read.
  auto value = [&](const std::string& pragma) -> std::string {
    auto s = c->prepare("PRAGMA " + pragma);
    if (!s || !s->step().value_or(false)) return "<failed>";
    auto text = s->text(pragma);
    if (text) return *text;
    auto number = s->integer(pragma == "busy_timeout" ? "timeout" : pragma);
    return number ? std::to_string(*number) : "<unreadable>";
  };
  EXPECT_EQ(value("journal_mode"), "wal");
  EXPECT_EQ(value("synchronous"), "1");  // NORMAL
  EXPECT_EQ(value("foreign_keys"), "1");
  EXPECT_EQ(value("busy_timeout"), "1234");
}

TEST_F(SqliteTest, AFileThatIsNoDatabaseFailsToOpen) {
  {
    // The stream closes at the end of this scope, before the open below. The file holds bytes that
    // are no SQLite header.
    std::ofstream out(file_, std::ios::binary);
    out << std::string(4096, 'x');
  }
  // The open itself must report the bad file, with kind Db and SQLite's own message.
  auto c = db::Connection::open(file_, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(c.error().text(), "file is not a database");
}

}  // namespace

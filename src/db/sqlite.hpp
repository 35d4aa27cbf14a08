// A small SQLite wrapper: connections, prepared statements with binding by position and
// reading by column name, and transactions. Every failure is AppError::Db with SQLite's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class Statement;

// One connection. Not thread-safe: a connection is used by one thread at a time (the pool
// hands it out to one caller at a time).
class Connection {
 public:
  struct Options {
    std::chrono::milliseconds busy_timeout{5000};
    std::size_t statement_cache = 100;
    // Whether a missing file is made (readable by the user alone); without, its absence fails
    // the open.
    bool create = true;
  };

  // Opens (creating when missing) the file with the pragmas every connection needs:
  // journal_mode WAL, synchronous NORMAL, foreign_keys ON, the busy timeout. The file is
  // created readable by the user alone. A file that cannot use WAL still opens, in the
  // journal mode it has: see journal_mode().
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  Options options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without results.
  Result<void> exec(std::string_view sql);
  // A prepared statement, reused from the connection's cache when the same SQL text was
  // prepared before (up to Options::statement_cache texts). The statement is reset and its
  // bindings cleared when the returned handle is destroyed.
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether the connection still answers a trivial query and is not left inside a transaction.
  bool healthy();
  // Whether the file this connection writes is no longer under its name (removed, or another
  // put in its place): whatever is written now is lost with it.
  bool file_gone() const;

  sqlite3* raw() const { return db_; }
  // The journal mode SQLite answered when asked for WAL, in lower case: "wal", or the mode that
  // stayed ("delete", "memory", ...) where the file cannot have a write-ahead log.
  const std::string& journal_mode() const { return journal_mode_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db, Options options);
  struct Cached;
  sqlite3* db_;
  Options options_;
  std::map<std::string, std::unique_ptr<Cached>, std::less<>> cache_;
  std::vector<std::string> cache_order_;  // least recently prepared first
  std::string journal_mode_;
};

// A prepared statement borrowed from its connection. Bind parameters by 1-based index, step
// through rows, read the current row's columns by name.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind_blob(int index, const void* data, std::size_t size);

  // Binds each argument to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row: true when there is one, false when the statement is done. A
  // binding failure made earlier is reported here.
  Result<bool> step();
  // Steps until done, for statements without results.
  Result<void> run();

  // The current row's columns by name. A missing column or a value of another type is an
  // error (NULL is only accepted by the *_or_null readers).
  Result<std::string> text(std::string_view column) const;
  Result<std::optional<std::string>> text_or_null(std::string_view column) const;
  Result<std::int64_t> integer(std::string_view column) const;
  Result<std::optional<std::int64_t>> integer_or_null(std::string_view column) const;
  Result<std::vector<std::uint8_t>> blob(std::string_view column) const;

 private:
  friend class Connection;
  // Either borrowed from the connection's cache or, when the cache cannot hold it, owned.
  Statement(sqlite3* db, Connection::Cached* borrowed, std::unique_ptr<Connection::Cached> owned);
  Result<int> column_index(std::string_view column) const;
  Result<int> typed_column(std::string_view column, int type) const;
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const std::map<std::string, int, std::less<>>* columns_;
  std::optional<AppError> bind_error_;
  Connection::Cached* borrowed_ = nullptr;
  std::unique_ptr<Connection::Cached> owned_;
  bool has_row_ = false;  // the last step produced a row that can be read
};

// A write transaction, begun with BEGIN IMMEDIATE so that a second writer waits for the busy
// timeout instead of failing at its first write. Rolled back when destroyed uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace db

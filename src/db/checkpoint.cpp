#include "db/checkpoint.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace db {
namespace {

// The connection's busy timeout in milliseconds, as it was set; 0 when it cannot be read.
int busy_timeout_of(sqlite3* raw) {
  sqlite3_stmt* statement = nullptr;
  int ms = 0;
  if (sqlite3_prepare_v2(raw, "PRAGMA busy_timeout", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    ms = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return ms;
}

}  // namespace

Result<void> checkpoint(const DbPool& pool, Checkpoint mode,
                        std::optional<std::chrono::milliseconds> busy_limit) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  sqlite3* raw = (*lease)->raw();
  // The shorter wait holds for this checkpoint only: the connection goes back to the pool.
  const int usual = busy_timeout_of(raw);
  const bool shortened = busy_limit && busy_limit->count() < usual;
  if (shortened)
    sqlite3_busy_timeout(raw, static_cast<int>(std::max<std::int64_t>(0, busy_limit->count())));
  int logged = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(
      raw, nullptr,
      mode == Checkpoint::Truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
      &logged, &copied);
  if (shortened) sqlite3_busy_timeout(raw, usual);
  if (rc == SQLITE_BUSY)
    return std::unexpected(AppError::db(fmt::format(
        "the database stayed busy: {} of the log's {} pages were copied", copied, logged)));
  if (rc != SQLITE_OK) return std::unexpected(AppError::db(sqlite3_errmsg(raw)));
  // A database without a write-ahead log answers -1 for both.
  if (copied < logged)
    return std::unexpected(
        AppError::db(fmt::format("{} of the log's {} pages were copied", copied, logged)));
  return {};
}

}  // namespace db

#include "db/checkpoint.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace db {

Result<void> checkpoint(const DbPool& pool, Checkpoint mode) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  int logged = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(
      (*lease)->raw(), nullptr,
      mode == Checkpoint::Truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
      &logged, &copied);
  if (rc == SQLITE_BUSY)
    return std::unexpected(AppError::db(fmt::format(
        "the database stayed busy: {} of the log's {} pages were copied", copied, logged)));
  if (rc != SQLITE_OK) return std::unexpected(AppError::db(sqlite3_errmsg((*lease)->raw())));
  // A database without a write-ahead log answers -1 for both.
  if (copied < logged)
    return std::unexpected(
        AppError::db(fmt::format("{} of the log's {} pages were copied", copied, logged)));
  return {};
}

}  // namespace db

#include "db/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "db/connect.hpp"
#include "db/files.hpp"
#include "db/seed.hpp"

namespace db {

Result<DbPool> open(const std::filesystem::path& file, const seed::Presets& presets) {
  auto pool = connect(file);
  if (!pool) return std::unexpected(pool.error());
  // The language goes last: it reads the settings document that the provider seed may just
  // have written.
  if (auto seeded = seed::providers(*pool, presets); !seeded)
    return std::unexpected(seeded.error());
  if (auto counted = seed::backfill_usage(*pool); !counted) return std::unexpected(counted.error());
  if (auto applied = seed::apply_language(*pool); !applied) return std::unexpected(applied.error());
  return pool;
}

bool is_new(const std::filesystem::path& file) {
  // What `open` refuses (a link, a folder, a companion file that is no file of its own) is no
  // new database either; nor is it opened here, which could write such a companion.
  if (!check_files(file)) return false;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
  if (info.st_size == 0) return true;
  // Read only, without creating anything: the check must not change what `open` finds.
  check_what_is_opened();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, vfs_for(file));
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(raw, sqlite3_close_v2);
  if (opened != SQLITE_OK) return false;
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM sqlite_master", -1, &raw_statement, nullptr) !=
      SQLITE_OK)
    return false;
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, sqlite3_finalize);
  return sqlite3_step(raw_statement) == SQLITE_ROW && sqlite3_column_int64(raw_statement, 0) == 0;
}

}  // namespace db

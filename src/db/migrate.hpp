// Versioned schema migrations with a ledger table (`_migrations`) in the same database. Each
// migration's exact text is recorded by its SHA-384 checksum, so a database that was migrated by a
// program with different migrations refuses to open instead of drifting.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "error/error.hpp"

namespace db::migrate {

struct Migration {
  std::int64_t version;     // the number that starts the file name ("0002_usage.sql": 2)
  std::string description;  // the rest of the name ("usage")
  std::string_view sql;     // the exact text, CR LF line ends included
};

// The migrations compiled into the program, in version order. Fails (AppError::Migrate) when
// a file's name has no version number or two files share one.
Result<std::vector<Migration>> resolved();

// Brings the database up to date with the program's migrations. Every failure, a refused
// ledger included, is AppError::Migrate.
Result<void> run(Connection& connection);
// The same with a given list in version order (a database that only knows the first ones).
Result<void> run(Connection& connection, std::span<const Migration> migrations);

}  // namespace db::migrate

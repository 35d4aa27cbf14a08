#include "db/connect.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "db/migrate.hpp"
#include "platform/dirs.hpp"
#include "util/logger.hpp"

namespace db {

namespace {

// Like create_directories, but every folder it makes is for the user alone: the data folder
// holds recordings, transcripts, keys and the session token.
Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) {
      // The umask may have taken bits away; the mode is ours to decide.
      ::chmod(it->c_str(), 0700);
    } else if (errno != EEXIST) {
      return std::unexpected(AppError::message(fmt::format(
          "could not create {}: {}", platform::dirs::shown(dir).string(), std::strerror(errno))));
    }
  }
  // The last folder may exist as something else (a file in the way).
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0)
    return std::unexpected(AppError::message(fmt::format(
        "could not create {}: {}", platform::dirs::shown(dir).string(), std::strerror(errno))));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(AppError::message(fmt::format(
        "could not create {}: {}", platform::dirs::shown(dir).string(), std::strerror(ENOTDIR))));
  return {};
}

}  // namespace

Result<DbPool> connect(const std::filesystem::path& file, DbPool::Options options) {
  if (auto dir = file.parent_path(); !dir.empty())
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(made.error());

  auto pool = DbPool::open(file, std::move(options));
  if (!pool) return pool;

  auto lease = pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  // Without the write-ahead log readers wait for writers and a busy writer fails others sooner;
  // the application still works, so this is said once here and start-up goes on.
  if ((*lease)->journal_mode() != "wal")
    logging::get("quillowind_lib::db")
        ->warn("the database {} cannot use write-ahead logging; its journal mode stays \"{}\"",
               platform::dirs::shown(file).string(), (*lease)->journal_mode());
  if (auto migrated = migrate::run(**lease); !migrated) return std::unexpected(migrated.error());
  return pool;
}

}  // namespace db

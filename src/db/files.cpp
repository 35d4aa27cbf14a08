#include "db/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "lang/lang.hpp"

namespace db {
namespace {

// Why `path` cannot be opened as part of the database, or nothing when it can.
Result<void> check_one(const std::filesystem::path& path) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return {};
  const bool chinese = lang::ui_is_chinese();
  const std::string shown = path.string();
  if (S_ISLNK(there.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    const std::string leads = ec ? std::string("?") : target.string();
    return std::unexpected(AppError::db(
        chinese ? fmt::format("{} 是指向 {} 的符号链接，数据库不经由链接打开", shown, leads)
                : fmt::format("{} is a symbolic link to {}, and the database is not opened "
                              "through a link",
                              shown, leads)));
  }
  if (S_ISDIR(there.st_mode))
    return std::unexpected(AppError::db(
        chinese ? fmt::format("{} 是文件夹而不是文件，数据库无法从中打开", shown)
                : fmt::format("{} is a folder, not a file, and the database cannot be opened "
                              "from it",
                              shown)));
  if (!S_ISREG(there.st_mode))
    return std::unexpected(AppError::db(
        chinese
            ? fmt::format("{} 不是文件，数据库无法从中打开", shown)
            : fmt::format("{} is not a file, and the database cannot be opened from it", shown)));
  if (there.st_nlink > 1)
    return std::unexpected(AppError::db(
        chinese ? fmt::format("{} 是硬链接（同一文件共有 {} 个名字），数据库不经由链接打开", shown,
                              there.st_nlink)
                : fmt::format("{} is a hard link, one of {} names of the same file, and the "
                              "database is not opened through a link",
                              shown, there.st_nlink)));
  return {};
}

}  // namespace

Result<void> check_files(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path path = file;
    path += suffix;
    if (auto checked = check_one(path); !checked) return checked;
  }
  return {};
}

}  // namespace db

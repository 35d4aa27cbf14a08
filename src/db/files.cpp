#include "db/files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "platform/dirs.hpp"

namespace db {
namespace {

// Why the file at `path`, found as `there`, cannot be part of the database, or nothing when it
// can. `there` comes from lstat (a name looked at) or fstat (a file opened).
Result<void> refuse(const std::filesystem::path& path, const struct stat& there) {
  const bool chinese = lang::ui_is_chinese();
  const std::string shown = platform::dirs::shown(path).string();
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

// Why `path` cannot be opened as part of the database, or nothing when it can.
Result<void> check_one(const std::filesystem::path& path) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return {};
  return refuse(path, there);
}

// ---- The check on what SQLite opened ---------------------------------------------------------

// SQLite's unix layer opens every file through this entry of its system-call table: the
// database, its journal, its write-ahead log and the shared-memory file beside it, which it
// opens by name whenever it needs them, long after check_files looked.
using OpenCall = int (*)(const char*, int, int);
OpenCall sqlite_open = nullptr;  // written once, before any connection exists

// The last file refused on this thread, for the error SQLite's failure then turns into.
struct Refusal {
  std::string path;
  struct stat there {};
};
thread_local std::optional<Refusal> last_refusal;

int checked_open(const char* path, int flags, int mode) {
  const int fd = sqlite_open(path, flags, mode);
  if (fd < 0) return fd;
  struct stat there {};
  if (::fstat(fd, &there) != 0) return fd;
  // What SQLite only reads and never means as a file of the database (its source of random
  // bytes, a folder it syncs) is left to it. A file with a second name, or anything but a file
  // where it means to write, is what a swap of the name since the check would have put there.
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
  const bool refused = S_ISREG(there.st_mode) ? there.st_nlink > 1 : writes;
  if (!refused) return fd;
  ::close(fd);
  last_refusal = Refusal{path, there};
  errno = EACCES;
  return -1;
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

void check_what_is_opened() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
    sqlite_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    if (!sqlite_open) return;
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(checked_open));
  });
}

std::optional<AppError> take_refusal() {
  if (!last_refusal) return std::nullopt;
  const Refusal refusal = std::move(*last_refusal);
  last_refusal.reset();
  auto refused = refuse(refusal.path, refusal.there);
  if (refused) return std::nullopt;
  return refused.error();
}

}  // namespace db

#include "db/files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

AppError replaced(const std::filesystem::path& path) {
  const std::string shown = platform::dirs::shown(path).string();
  return AppError::db(
      lang::ui_is_chinese()
          ? fmt::format("{} 在打开时被换成了另一个文件，数据库只打开检查过的那个文件", shown)
          : fmt::format("{} was replaced by another file while it was being "
                        "opened, and the database opens only the file it looked "
                        "at",
                        shown));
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
  bool replaced = false;  // another file than the one looked at was found by its name
};
thread_local std::optional<Refusal> last_refusal;

// The file a connection being opened on this thread looked at by its name: what SQLite opens
// by that name must be that very file.
struct Expected {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};
thread_local std::optional<Expected> expected_file;

constexpr std::string_view kHeldPrefix = "/proc/self/fd/";

// A file directly in a folder reached through a descriptor this process holds
// ("/proc/self/fd/{n}/{name}"): that descriptor and the name, or nothing.
std::optional<std::pair<int, std::string>> in_held_folder(std::string_view path) {
  if (!path.starts_with(kHeldPrefix)) return std::nullopt;
  path.remove_prefix(kHeldPrefix.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  int fd = 0;
  for (char c : path.substr(0, slash)) {
    if (c < '0' || c > '9' || fd > 1'000'000) return std::nullopt;
    fd = fd * 10 + (c - '0');
  }
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  return std::pair{fd, std::string(name)};
}

int checked_open(const char* path, int flags, int mode) {
  // A file of the held folder is opened in that folder, wherever it is now and whatever stands
  // by its old name, and never through a link put in the file's place.
  const auto held = in_held_folder(path);
  const int fd = held ? ::openat(held->first, held->second.c_str(), flags | O_NOFOLLOW, mode)
                      : sqlite_open(path, flags, mode);
  if (fd < 0) {
    struct stat there {};
    if (held && errno == ELOOP && ::lstat(path, &there) == 0) {
      last_refusal = Refusal{path, there};
      errno = EACCES;
    }
    return fd;
  }
  struct stat there {};
  if (::fstat(fd, &there) != 0) return fd;
  if (expected_file && std::filesystem::path(path).filename() == expected_file->name &&
      (there.st_dev != expected_file->dev || there.st_ino != expected_file->ino)) {
    ::close(fd);
    last_refusal = Refusal{path, there, true};
    errno = EACCES;
    return -1;
  }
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

namespace {

sqlite3_vfs* base_vfs = nullptr;  // written once, before the held-folder layer is registered

// SQLite makes every name absolute with every link resolved, so the held folder's path would
// become the folder's name, and each connection, journal and companion opened later would go
// to whatever stands by that name then. A path through a held descriptor is already as
// absolute as it gets: it is kept as given.
int held_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::string_view path(name);
  if (!path.starts_with(kHeldPrefix)) return base_vfs->xFullPathname(base_vfs, name, size, out);
  if (path.size() >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return SQLITE_OK;
}

}  // namespace

const char* vfs_for(const std::filesystem::path& file) {
  if (!file.native().starts_with(kHeldPrefix)) return nullptr;
  static std::once_flag registered;
  static sqlite3_vfs held{};
  static bool ready = false;
  std::call_once(registered, [] {
    check_what_is_opened();
    base_vfs = sqlite3_vfs_find(nullptr);
    if (!base_vfs) return;
    // The default file layer in all but the name of a path: its methods, its locking and its
    // system calls (the checked open above among them) are shared.
    held = *base_vfs;
    held.zName = kHeldFolderVfs;
    held.pNext = nullptr;
    held.xFullPathname = held_full_pathname;
    ready = sqlite3_vfs_register(&held, 0) == SQLITE_OK;
  });
  return ready ? kHeldFolderVfs : nullptr;
}

ExpectOpened::ExpectOpened(const std::filesystem::path& file) {
  struct stat there {};
  if (::lstat(file.c_str(), &there) == 0)
    expected_file = Expected{file.filename().string(), there.st_dev, there.st_ino};
}

ExpectOpened::~ExpectOpened() {
  expected_file.reset();
}

std::optional<AppError> take_refusal() {
  if (!last_refusal) return std::nullopt;
  const Refusal refusal = std::move(*last_refusal);
  last_refusal.reset();
  if (refusal.replaced) return replaced(refusal.path);
  auto refused = refuse(refusal.path, refusal.there);
  if (refused) return std::nullopt;
  return refused.error();
}

}  // namespace db

#include "recordings/recordings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lang/lang.hpp"
#include "platform/dirs.hpp"
#include "util/fd.hpp"

namespace recordings {
namespace {

using util::Fd;

AppError not_found() {
  return AppError::not_found(lang::ui_is_chinese() ? "这段录音" : "that recording");
}

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

AppError save_failed(std::string_view why) {
  return AppError::audio(lang::ui_is_chinese()
                             ? fmt::format("无法保存录音：{}", why)
                             : fmt::format("could not save the recording: {}", why));
}

AppError save_failed(int error) {
  return save_failed(system_error_text(error));
}

int system_sync(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The sync to use: the caller's, or the system's.
int sync_now(const Sync& sync, int fd) {
  return sync ? sync(fd) : system_sync(fd);
}

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The folder's entries, read through its own descriptor, which the listing owns.
Listing list_folder(Fd folder) {
  if (folder.get() < 0) return Listing(nullptr, ::closedir);
  const int fd = folder.release();
  Listing listing(::fdopendir(fd), ::closedir);
  if (!listing) ::close(fd);
  return listing;
}

Listing list_folder(const std::filesystem::path& dir) {
  auto folder = platform::dirs::open_folder(dir);
  if (!folder) return Listing(nullptr, ::closedir);
  return list_folder(std::move(*folder));
}

// Whether the entry is a recording that a crash left half-written.
bool is_partial_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".partial";
  return name.ends_with(kSuffix) && is_recording_name(name.substr(0, name.size() - kSuffix.size()));
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& dir,
                                               std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return std::nullopt;
  return dir / name;
}

bool is_recording_name(std::string_view name) {
  constexpr std::string_view kExtension = ".wav";
  constexpr std::size_t kIdLength = 36;
  if (name.size() != kIdLength + kExtension.size() || !name.ends_with(kExtension)) return false;
  for (std::size_t i = 0; i < kIdLength; ++i) {
    const char c = name[i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : is_lower_hex(c);
    if (!ok) return false;
  }
  // Version 4, and the variant of RFC 4122.
  return name[14] == '4' && std::string_view("89ab").find(name[19]) != std::string_view::npos;
}

std::string partial_name(std::string_view name) {
  return std::string(name) + ".partial";
}

Result<std::vector<std::uint8_t>> read(const std::filesystem::path& dir, std::string_view name) {
  if (!safe_join(dir, name)) return std::unexpected(not_found());
  auto opened = platform::dirs::open_folder(dir);
  if (!opened) return std::unexpected(not_found());
  const Fd folder = std::move(*opened);

  // Not through a link, and without waiting: opening a named pipe for reading would wait for a
  // writer that never comes, holding the worker that asked.
  const std::string file(name);
  Fd fd(::openat(folder.get(), file.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(not_found());
  struct stat st {};
  // A file with a second name (a hard link) may be any file of the user's, wherever it lies.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return std::unexpected(not_found());

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    // The size is only a hint: the file may grow or shrink while it is read. One byte beyond
    // the largest recording is enough to tell that it is none.
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxFileBytes) return std::unexpected(not_found());
      bytes.resize(std::min<std::size_t>(bytes.size() + 64 * 1024, kMaxFileBytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(not_found());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxFileBytes) return std::unexpected(not_found());
  bytes.resize(filled);
  return bytes;
}

Result<void> write(const std::filesystem::path& dir, std::string_view name,
                   const std::vector<std::uint8_t>& bytes, const Sync& sync) {
  if (!safe_join(dir, name))
    return std::unexpected(AppError::audio(
        lang::ui_is_chinese() ? "录音文件名无效" : "that recording has an unusable name"));
  auto opened = platform::dirs::open_folder(dir);
  if (!opened) return std::unexpected(save_failed(opened.error().display()));
  const Fd folder = std::move(*opened);
  const std::string file(name);
  // What holds the name and is no file stays as it is: the rename would replace a link or an
  // empty folder without a word.
  struct stat there {};
  if (::fstatat(folder.get(), file.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(there.st_mode))
    return std::unexpected(save_failed(S_ISLNK(there.st_mode)   ? ELOOP
                                       : S_ISDIR(there.st_mode) ? EISDIR
                                                                : EINVAL));

  const std::string partial = partial_name(name);
  Fd fd(::openat(folder.get(), partial.c_str(),
                 O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600));
  if (fd.get() < 0) return std::unexpected(save_failed(errno));
  // Whatever went wrong, the half-written file goes: it would hold space that the take, still
  // to be stored, needs on a full disk.
  const auto failed = [&](int error) {
    ::unlinkat(folder.get(), partial.c_str(), 0);
    return std::unexpected(save_failed(error));
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  if (::fchmod(fd.get(), 0600) != 0) return failed(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The bytes reach the disk before the file takes its name: after a power cut the name must
  // never stand for a file the disk never got. The store comes after the paste, so the wait
  // costs the user nothing.
  if (const int error = sync_now(sync, fd.get()); error != 0) return failed(error);
  // Some file systems only report a failed write when the file is closed.
  if (!fd.close()) return failed(errno);
  if (::renameat(folder.get(), partial.c_str(), folder.get(), file.c_str()) != 0)
    return failed(errno);
  // And the name reaches the disk before the take that names it is stored. A name that may not
  // last is no recording: it goes, and the take is stored without one.
  if (const int error = sync_now(sync, folder.get()); error != 0) {
    ::unlinkat(folder.get(), file.c_str(), 0);
    return std::unexpected(save_failed(error));
  }
  return {};
}

void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  auto folder = platform::dirs::open_folder(dir);
  if (!folder) return;
  for (const auto& name : names) {
    if (!safe_join(dir, name)) continue;
    // Without AT_REMOVEDIR this refuses folders, which keeps it from ever removing one.
    ::unlinkat(folder->get(), name.c_str(), 0);
  }
}

std::size_t remove_unnamed(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep) {
  Listing listing = list_folder(dir);
  if (!listing) return 0;
  const int folder = ::dirfd(listing.get());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (is_partial_name(name)) {
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    if (!is_recording_name(name) || keep.contains(name)) continue;
    // Files only: a sub-folder fails here and stays, as it should.
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<SetAside> set_aside(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep, const Sync& sync) {
  auto opened = platform::dirs::open_folder(dir);
  if (!opened) {
    // Nothing there, not even a link: nothing to set aside.
    struct stat there {};
    if (::lstat(dir.c_str(), &there) != 0 && errno == ENOENT) return SetAside{};
    return std::unexpected(AppError::runtime(fmt::format(
        "could not open {}: {}", platform::dirs::shown(dir).string(), opened.error().display())));
  }
  Listing listing = list_folder(std::move(*opened));
  if (!listing)
    return std::unexpected(AppError::runtime(fmt::format(
        "could not list {}: {}", platform::dirs::shown(dir).string(), system_error_text(errno))));
  const int folder = ::dirfd(listing.get());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_partial_name(entry->d_name))
      ::unlinkat(folder, entry->d_name, 0);
    else if (is_recording_name(entry->d_name) && !keep.contains(entry->d_name))
      names.emplace_back(entry->d_name);
  }
  if (names.empty()) return SetAside{};

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = fmt::format("kept-{:%Y%m%dT%H%M%SZ}", now);
  std::string sub = base;
  for (int attempt = 2; ::mkdirat(folder, sub.c_str(), 0700) != 0; ++attempt) {
    if (errno != EEXIST || attempt > 100)
      return std::unexpected(AppError::runtime(
          fmt::format("could not create {}: {}", platform::dirs::shown(dir / sub).string(),
                      system_error_text(errno))));
    sub = fmt::format("{}-{}", base, attempt);
  }
  Fd kept(::openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (kept.get() < 0)
    return std::unexpected(AppError::runtime(fmt::format("could not open {}: {}",
                                                         platform::dirs::shown(dir / sub).string(),
                                                         system_error_text(errno))));
  // The umask may have taken bits away; the mode is ours to decide.
  ::fchmod(kept.get(), 0700);

  SetAside result{.moved = 0, .folder = dir / sub};
  std::size_t stuck = 0;
  int why = 0;
  for (const auto& name : names) {
    if (::renameat(folder, name.c_str(), kept.get(), name.c_str()) == 0) {
      ++result.moved;
    } else if (errno != ENOENT) {  // one that went meanwhile needs no moving
      ++stuck;
      why = errno;
    }
  }
  if (stuck > 0)
    return std::unexpected(AppError::runtime(
        fmt::format("could not move {} recording(s) into {}: {}", stuck,
                    platform::dirs::shown(result.folder).string(), system_error_text(why))));
  // The moves reach the disk before the set-aside counts as done: one that a power cut undid
  // would bring the recordings back as leftovers for the next start's sweep to remove.
  for (const int changed : {kept.get(), folder}) {
    if (const int error = sync_now(sync, changed); error != 0)
      return std::unexpected(AppError::runtime(
          fmt::format("could not make the move into {} last: {}",
                      platform::dirs::shown(result.folder).string(), system_error_text(error))));
  }
  return result;
}

}  // namespace recordings

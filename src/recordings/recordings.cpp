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

// The folder itself, never through a link in its place and never anything but a folder. Every
// operation works relative to it, so a link swapped in later is not followed either.
Fd open_folder(const std::filesystem::path& dir) {
  return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The folder's entries, read through its own descriptor, which the listing owns.
Listing list_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Listing(nullptr, ::closedir);
  Listing listing(::fdopendir(fd), ::closedir);
  if (!listing) ::close(fd);
  return listing;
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

Result<std::vector<std::uint8_t>> read(const std::filesystem::path& dir, std::string_view name) {
  if (!safe_join(dir, name)) return std::unexpected(not_found());
  Fd folder = open_folder(dir);
  if (folder.get() < 0) return std::unexpected(not_found());

  // Not through a link, and without waiting: opening a named pipe for reading would wait for a
  // writer that never comes, holding the worker that asked.
  const std::string file(name);
  Fd fd(::openat(folder.get(), file.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(not_found());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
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
                   const std::vector<std::uint8_t>& bytes) {
  if (!safe_join(dir, name))
    return std::unexpected(AppError::audio(
        lang::ui_is_chinese() ? "录音文件名无效" : "that recording has an unusable name"));
  Fd folder = open_folder(dir);
  if (folder.get() < 0) {
    const int error = errno;
    struct stat there {};
    if (::lstat(dir.c_str(), &there) == 0 && S_ISLNK(there.st_mode))
      return std::unexpected(save_failed(
          lang::ui_is_chinese()
              ? fmt::format("{} 是符号链接，不会被跟随", dir.string())
              : fmt::format("{} is a symbolic link, which is not followed", dir.string())));
    return std::unexpected(save_failed(error));
  }
  const std::string file(name);
  Fd fd(::openat(folder.get(), file.c_str(),
                 O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600));
  if (fd.get() < 0) return std::unexpected(save_failed(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(save_failed(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(save_failed(EINVAL));
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(save_failed(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(save_failed(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems only report a failed write when the file is closed.
  if (!fd.close()) return std::unexpected(save_failed(errno));
  return {};
}

void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  Fd folder = open_folder(dir);
  if (folder.get() < 0) return;
  for (const auto& name : names) {
    if (!safe_join(dir, name)) continue;
    // Without AT_REMOVEDIR this refuses folders, which keeps it from ever removing one.
    ::unlinkat(folder.get(), name.c_str(), 0);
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
    if (!is_recording_name(name) || keep.contains(name)) continue;
    // Files only: a sub-folder fails here and stays, as it should.
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<SetAside> set_aside(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep) {
  Listing listing = list_folder(dir);
  if (!listing) return SetAside{};
  const int folder = ::dirfd(listing.get());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get()))
    if (is_recording_name(entry->d_name) && !keep.contains(entry->d_name))
      names.emplace_back(entry->d_name);
  if (names.empty()) return SetAside{};

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = fmt::format("kept-{:%Y%m%dT%H%M%SZ}", now);
  std::string sub = base;
  for (int attempt = 2; ::mkdirat(folder, sub.c_str(), 0700) != 0; ++attempt) {
    if (errno != EEXIST || attempt > 100)
      return std::unexpected(AppError::runtime(
          fmt::format("could not create {}: {}", (dir / sub).string(), system_error_text(errno))));
    sub = fmt::format("{}-{}", base, attempt);
  }
  Fd kept(::openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (kept.get() < 0)
    return std::unexpected(AppError::runtime(
        fmt::format("could not open {}: {}", (dir / sub).string(), system_error_text(errno))));
  // The umask may have taken bits away; the mode is ours to decide.
  ::fchmod(kept.get(), 0700);

  SetAside result{.moved = 0, .folder = dir / sub};
  for (const auto& name : names)
    if (::renameat(folder, name.c_str(), kept.get(), name.c_str()) == 0) ++result.moved;
  return result;
}

}  // namespace recordings

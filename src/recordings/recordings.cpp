#include "recordings/recordings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace recordings {
namespace {

using util::Fd;

AppError not_found() {
  return AppError::not_found(lang::ui_is_chinese() ? "这段录音" : "that recording");
}

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

AppError save_failed(int error) {
  return AppError::audio(
      lang::ui_is_chinese()
          ? fmt::format("无法保存录音：{}", system_error_text(error))
          : fmt::format("could not save the recording: {}", system_error_text(error)));
}

}  // namespace

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& dir,
                                               std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return std::nullopt;
  return dir / name;
}

Result<std::vector<std::uint8_t>> read(const std::filesystem::path& dir, std::string_view name) {
  auto path = safe_join(dir, name);
  if (!path) return std::unexpected(not_found());

  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(not_found());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_found());

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    // The size is only a hint: the file may grow or shrink while it is read.
    if (filled == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(not_found());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<void> write(const std::filesystem::path& dir, std::string_view name,
                   const std::vector<std::uint8_t>& bytes) {
  auto path = safe_join(dir, name);
  if (!path)
    return std::unexpected(AppError::audio(
        lang::ui_is_chinese() ? "录音文件名无效" : "that recording has an unusable name"));
  int fd = ::open(path->c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(save_failed(errno));
  auto fail = [&](int error) {
    ::close(fd);
    return std::unexpected(save_failed(error));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems only report a failed write when the file is closed.
  if (::close(fd) != 0) return std::unexpected(save_failed(errno));
  return {};
}

void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    auto path = safe_join(dir, name);
    if (!path) continue;
    // unlink(2) refuses directories, which is what keeps this from ever removing a folder.
    ::unlink(path->c_str());
  }
}

std::size_t remove_unnamed(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !util::text::is_utf8(name) ||
        keep.contains(std::string(name)))
      continue;
    // unlink(2) removes files only; a sub-folder fails here and stays, as it should.
    if (::unlink((dir / name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace recordings

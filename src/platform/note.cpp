#include "platform/note.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace platform::note {
namespace {

AppError system_error(int error) {
  return AppError::runtime(std::system_category().message(error));
}

}  // namespace

Result<void> leave(const util::Fd& folder, std::string_view name, std::string_view text) {
  const std::string draft = fmt::format(".{}.{}", name, ::getpid());
  const std::string final_name(name);
  util::Fd file(::openat(folder.get(), draft.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0 && errno == EEXIST) {
    // A draft of an earlier process with this id that died half-way.
    ::unlinkat(folder.get(), draft.c_str(), 0);
    file = util::Fd(::openat(folder.get(), draft.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (file.get() < 0) return std::unexpected(system_error(errno));
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t written = ::write(file.get(), left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      ::unlinkat(folder.get(), draft.c_str(), 0);
      return std::unexpected(system_error(error));
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!file.close() ||
      ::renameat(folder.get(), draft.c_str(), folder.get(), final_name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder.get(), draft.c_str(), 0);
    return std::unexpected(system_error(error));
  }
  return {};
}

std::optional<std::string> take(const util::Fd& folder, std::string_view name, std::size_t most) {
  const std::string file_name(name);
  util::Fd file(::openat(folder.get(), file_name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat seen {};
  if (::fstat(file.get(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() ||
      static_cast<std::size_t>(seen.st_size) > most)
    return std::nullopt;
  std::string text(most + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > most) return std::nullopt;
  text.resize(got);
  // The name may lead to another file by now: only the file read is removed.
  struct stat named {};
  if (::fstatat(folder.get(), file_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == seen.st_dev && named.st_ino == seen.st_ino)
    ::unlinkat(folder.get(), file_name.c_str(), 0);
  return text;
}

}  // namespace platform::note

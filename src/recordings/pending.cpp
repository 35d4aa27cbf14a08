#include "recordings/pending.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "util/fd.hpp"

namespace recordings::pending {
namespace {

AppError failed(int error) {
  return AppError::runtime(std::system_category().message(error));
}

}  // namespace

std::filesystem::path note_in(const std::filesystem::path& data_dir) {
  return data_dir / "recordings-to-set-aside";
}

Result<void> note(const std::filesystem::path& file) {
  constexpr std::string_view kText =
      "Recordings found beside a new history wait to be set aside into recordings/kept-*.\n"
      "Quillowind removes this note once they are.\n";
  util::Fd fd(::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(failed(errno));
  errno = 0;
  if (::write(fd.get(), kText.data(), kText.size()) != static_cast<ssize_t>(kText.size()))
    return std::unexpected(failed(errno ? errno : EIO));
  // The note must be on the disk before the database is: a crash in between would otherwise
  // leave a database that is no longer new, and no note.
  if (::fsync(fd.get()) != 0) return std::unexpected(failed(errno));
  if (!fd.close()) return std::unexpected(failed(errno));
  util::Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

bool noted(const std::filesystem::path& file) {
  struct stat there {};
  return ::lstat(file.c_str(), &there) == 0;
}

void clear(const std::filesystem::path& file) {
  ::unlink(file.c_str());
}

}  // namespace recordings::pending

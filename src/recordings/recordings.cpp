#include "recordings/recordings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lang/lang.hpp"

namespace recordings {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

AppError not_found() {
  return AppError::not_found(lang::ui_is_chinese() ? "这段录音" : "that recording");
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

void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    auto path = safe_join(dir, name);
    if (!path) continue;
    // unlink(2) refuses directories, which is what keeps this from ever removing a folder.
    ::unlink(path->c_str());
  }
}

}  // namespace recordings

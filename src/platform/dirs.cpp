#include "platform/dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/fd.hpp"

namespace platform::dirs {
namespace {

// Makes a folder just created the user's alone, through a descriptor of the folder itself.
void restrict_to_owner(const std::filesystem::path& dir) {
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A folder whose mode cannot be changed (one on a file system without modes) is still usable.
  if (fd.get() >= 0) ::fchmod(fd.get(), 0700);
}

AppError system_error(int error) {
  return AppError::runtime(std::system_category().message(error));
}

// The folder a link in the folder's place leads to, when it is one the user owns.
Result<util::Fd> open_through_link(const std::filesystem::path& link) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(link, ec);
  const std::string shown = ec ? link.string() : target.string();
  const auto not_a_folder = [&] {
    return std::unexpected(AppError::runtime(
        fmt::format("it is a symbolic link to {}, which is not a folder", shown)));
  };
  const auto not_ours = [&] {
    return std::unexpected(AppError::runtime(
        fmt::format("it is a symbolic link to {}, a folder that belongs to another user", shown)));
  };
  // Asked before opening: a folder of another user may well refuse to be opened at all.
  struct stat there {};
  if (::stat(link.c_str(), &there) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return not_a_folder();
    return std::unexpected(system_error(errno));
  }
  if (!S_ISDIR(there.st_mode)) return not_a_folder();
  if (there.st_uid != ::geteuid()) return not_ours();
  util::Fd fd(::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return not_a_folder();
    return std::unexpected(system_error(errno));
  }
  // The link may have been changed between the two looks: what was opened is what counts.
  if (::fstat(fd.get(), &there) != 0) return std::unexpected(system_error(errno));
  if (there.st_uid != ::geteuid()) return not_ours();
  return fd;
}

bool is_link(const std::filesystem::path& path) {
  struct stat there {};
  return ::lstat(path.c_str(), &there) == 0 && S_ISLNK(there.st_mode);
}

Result<std::filesystem::path> xdg_home(const lang::EnvReader& env, const char* variable,
                                       const char* fallback) {
  // The XDG rules say a relative value is invalid and must be ignored.
  if (auto v = env(variable); v && !v->empty() && v->front() == '/')
    return std::filesystem::path(*v);
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/')
    return std::unexpected(AppError::runtime("the home folder is not known (HOME is not set)"));
  return std::filesystem::path(*home) / fallback;
}

// The folder a user-dirs value names: "$HOME/..." or an absolute path, in double quotes, with
// the shell's backslash escapes. Anything else is not a folder we can use.
std::optional<std::filesystem::path> user_dir_value(std::string_view quoted,
                                                    const std::filesystem::path& home) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  const auto close = quoted.find_last_of('"');
  if (close == 0) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < close; ++i) {
    if (quoted[i] == '\\' && i + 1 < close) ++i;
    value += quoted[i];
  }
  std::filesystem::path dir;
  if (value == "$HOME" || value.starts_with("$HOME/"))
    dir = home / std::string_view(value).substr(std::min<std::size_t>(value.size(), 6));
  else if (value.starts_with('/'))
    dir = value;
  else
    return std::nullopt;
  dir = dir.lexically_normal();
  if (dir == home.lexically_normal() || dir == (home / "").lexically_normal()) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> configured_download_dir(const lang::EnvReader& env,
                                                             const std::filesystem::path& home) {
  std::filesystem::path config = home / ".config";
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty() && v->front() == '/') config = *v;
  std::ifstream file(config / "user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(file, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Like the shell that reads this file, the last assignment wins.
    if (rest.starts_with(kKey)) found = user_dir_value(rest.substr(kKey.size()), home);
  }
  if (found) return found;
  if (auto v = env("XDG_DOWNLOAD_DIR"); v && !v->empty() && v->front() == '/') {
    std::filesystem::path dir = std::filesystem::path(*v).lexically_normal();
    if (dir != home.lexically_normal() && dir != (home / "").lexically_normal()) return dir;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> download_dir(const lang::EnvReader& env) {
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/')
    return std::unexpected(AppError::runtime("unknown path"));
  const std::filesystem::path home_dir(*home);
  if (auto configured = configured_download_dir(env, home_dir)) return *configured;
  return home_dir / "Downloads";
}

Result<std::filesystem::path> data_home(const lang::EnvReader& env) {
  return xdg_home(env, "XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> state_home(const lang::EnvReader& env) {
  return xdg_home(env, "XDG_STATE_HOME", ".local/state");
}

lang::EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Result<util::Fd> open_folder(const std::filesystem::path& dir) {
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  // A link is refused here with ELOOP or, for O_DIRECTORY, with ENOTDIR: ask what is there.
  if (is_link(dir)) return open_through_link(dir);
  if (error == ENOTDIR) return std::unexpected(AppError::runtime("not a folder: " + dir.string()));
  return std::unexpected(system_error(error));
}

Result<std::filesystem::path> real_path(const util::Fd& folder) {
  // The kernel names an open folder by the path it reached it by, every link resolved.
  std::error_code ec;
  const std::filesystem::path path =
      std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", folder.get()), ec);
  if (ec) return std::unexpected(AppError::runtime(ec.message()));
  // A folder removed meanwhile is named with " (deleted)" after it, and one moved may be
  // reached by a path that leads elsewhere by now: only the folder itself counts.
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.get(), &held) != 0) return std::unexpected(system_error(errno));
  if (!path.is_absolute() || ::stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return std::unexpected(AppError::runtime("the folder cannot be found by its path"));
  return path;
}

Result<void> create_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Create one level at a time so that each folder we make gets the private mode, while the
  // modes of folders that already exist are left as they are. A link, even one that leads
  // nowhere yet (a disk not mounted), is never created through.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (fs::exists(built, ec) || is_link(built)) continue;
    if (!fs::create_directory(built, ec) && ec)
      return std::unexpected(AppError::runtime(ec.message()));
    restrict_to_owner(built);
  }
  auto folder = open_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  // The folder itself is ours alone even when an earlier version made it more open; the one a
  // link leads to is the user's to set.
  if (!is_link(dir)) ::fchmod(folder->get(), 0700);
  return {};
}

std::filesystem::path shown(const std::filesystem::path& path) {
  constexpr std::string_view kHeld = "/proc/self/fd/";
  const std::string text = path.string();
  if (!text.starts_with(kHeld)) return path;
  const std::size_t digits_end = text.find('/', kHeld.size());
  const std::string number = text.substr(kHeld.size(), digits_end - kHeld.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return path;
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::read_symlink(std::string(kHeld) + number, ec);
  if (ec || !folder.is_absolute()) return path;
  if (digits_end == std::string::npos) return folder;
  return folder / std::filesystem::path(text.substr(digits_end + 1));
}

}  // namespace platform::dirs

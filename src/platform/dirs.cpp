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

#include "util/fd.hpp"

namespace platform::dirs {
namespace {

// Makes the folder the user's alone, through a descriptor of the folder itself: a link in its
// place is refused, never followed, so the mode of whatever it points at is left as it is.
Result<void> restrict_to_owner(const std::filesystem::path& dir) {
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // A link is refused with ELOOP or, for O_DIRECTORY, with ENOTDIR: ask what is there.
    struct stat there {};
    if (::lstat(dir.c_str(), &there) == 0 && S_ISLNK(there.st_mode))
      return std::unexpected(
          AppError::runtime("it is a symbolic link, which is not followed for the data folders"));
    errno = error;
    if (errno == ENOTDIR)
      return std::unexpected(AppError::runtime("not a folder: " + dir.string()));
    return std::unexpected(AppError::runtime(std::system_category().message(errno)));
  }
  // A folder whose mode cannot be changed (one on a file system without modes) is still usable.
  ::fchmod(fd.get(), 0700);
  return {};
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

Result<void> create_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Create one level at a time so that each folder we make gets the private mode, while the
  // modes of folders that already exist are left as they are.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (fs::exists(built, ec)) continue;
    if (!fs::create_directory(built, ec) && ec)
      return std::unexpected(AppError::runtime(ec.message()));
    (void)restrict_to_owner(built);
  }
  // The folder itself is ours alone even when an earlier version made it more open.
  return restrict_to_owner(dir);
}

}  // namespace platform::dirs

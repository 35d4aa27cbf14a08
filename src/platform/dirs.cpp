#include "platform/dirs.hpp"

#include <cstdlib>
#include <system_error>

namespace platform::dirs {
namespace {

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

}  // namespace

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
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec))
    return std::unexpected(AppError::runtime("not a folder: " + dir.string()));
  // The folder itself is ours alone even when an earlier version made it more open.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return {};
}

}  // namespace platform::dirs

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"

extern char** environ;

namespace platform::process {

Result<std::filesystem::path> current_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(
        AppError::runtime(fmt::format("could not find this program: {}", error.message())));
  return program;
}

Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return std::unexpected(AppError::runtime("could not prepare the new process"));
  // The database, the X connections and the sockets of this process are not the new one's.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the new process must not end with this one's terminal or process group.
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(program.string());
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return std::unexpected(AppError::runtime(
        fmt::format("could not start {}: {}", program.string(), std::strerror(rc))));
  return {};
}

}  // namespace platform::process

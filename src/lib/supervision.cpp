#include "lib/supervision.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dirs.hpp"
#include "util/logger.hpp"
#include "util/product.hpp"

namespace lib {

namespace supervisor = platform::supervisor;

supervisor::Limits restart_limits() {
  const char* value = std::getenv(supervisor::kLimitsVariable);
  return supervisor::parse_limits(value ? std::optional<std::string_view>(value) : std::nullopt)
      .value_or(supervisor::Limits{});
}

std::optional<std::filesystem::path> log_folder(const lang::EnvReader& env) {
  auto state_home = platform::dirs::state_home(env);
  if (!state_home) return std::nullopt;
  return *state_home / product::kIdentifier / "logs";
}

void report_giving_up(int signal, const supervisor::Limits& limits) {
  const bool chinese = lang::system_language() == "zh";
  std::fputs(supervisor::gave_up_message(signal, limits, chinese).c_str(), stderr);
  // The log the program wrote up to its last crash; standard error has it already.
  if (auto dir = log_folder(platform::dirs::process_env())) {
    if (logging::init({.dir = *dir, .console = false})) {
      std::string line = supervisor::gave_up_message(signal, limits, false);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      logging::get(logging::kAppTarget)->error("{}", line);
    }
  }
  logging::shutdown();
}

void log_restart(int signal) {
  logging::get(logging::kAppTarget)
      ->warn("Quillowind stopped unexpectedly ({}) and was started again",
             supervisor::signal_name(signal));
}

void tell_restarted(App& app) {
  app.events.emit_to("main", "quillowind://notice",
                     std::string(supervisor::restarted_notice(lang::ui_is_chinese())));
}

}  // namespace lib

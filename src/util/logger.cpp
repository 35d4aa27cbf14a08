#include "util/logger.hpp"

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/dated_rotating_sink.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppPrefix = "quillowind_lib::";
constexpr std::string_view kKeySenderPrefix = "key_sender::";

struct State {
  // Every logger writes to this one fan-out sink, so adding the file to it at init reaches
  // loggers that were handed out before.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;

  std::mutex mutex;  // guards loggers
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ [%n] [%l] %v",
                                                     spdlog::pattern_time_type::utc);
}

State& state() {
  // Never destroyed: worker threads and static destructors may still log while the process
  // exits.
  static State* const instance = [] {
    auto* s = new State();
    s->console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    s->console->set_formatter(make_formatter());
    s->fanout->set_sinks({s->console});
    return s;
  }();
  return *instance;
}

}  // namespace

Result<void> init(const Options& options) {
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  if (ec)
    return std::unexpected(AppError::runtime(
        fmt::format("could not create the log folder {}: {}", options.dir.string(), ec.message())));
  // Records can quote what the user dictated; keep them to the user.
  fs::permissions(options.dir, fs::perms::owner_all, fs::perm_options::replace, ec);

  auto file = std::make_shared<util::DatedRotatingSink>(options.dir, options.stem,
                                                        options.max_bytes, options.keep);
  if (!file->is_open())
    return std::unexpected(AppError::runtime(
        fmt::format("could not open the log file {}", file->current_path().string())));
  file->set_formatter(make_formatter());

  State& s = state();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs;
  if (options.console) outputs.push_back(s.console);
  outputs.push_back(std::move(file));
  s.fanout->set_sinks(std::move(outputs));
  return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.fanout);
  logger->set_level(level_for(target));
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

spdlog::level::level_enum level_for(std::string_view target) {
  if (target == kAppTarget || target.starts_with(kAppPrefix)) return spdlog::level::debug;
  if (target == kKeySenderTarget || target.starts_with(kKeySenderPrefix))
    return spdlog::level::warn;
  return spdlog::level::info;
}

void shutdown() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.loggers.clear();
  }
  s.fanout->flush();
  s.fanout->set_sinks({s.console});
}

}  // namespace logging

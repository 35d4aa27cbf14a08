#include "util/logger.hpp"

#include <algorithm>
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

// The one place every record passes on its way to an output, so no call site can forget to
// make outside text safe.
class SafeFormatter final : public spdlog::formatter {
 public:
  SafeFormatter()
      : inner_(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ [%n] [%l] %v",
                                                           spdlog::pattern_time_type::utc)) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string message = loggable(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg safe(msg);
    safe.payload = spdlog::string_view_t(message.data(), message.size());
    inner_->format(safe, dest);
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<SafeFormatter>();
  }

 private:
  std::unique_ptr<spdlog::formatter> inner_;
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<SafeFormatter>();
}

// The escape of a control character, or empty when the bytes at `i` need none; `length` is
// how many bytes the escape stands for.
std::string escape_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  length = 1;
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("\\x{:02x}", c);
  // C1 controls (U+0080 to U+009F) and the line and paragraph separators (U+2028, U+2029), which
  // some viewers break lines at.
  if (c == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) {
      length = 2;
      return fmt::format("\\u{:04x}", next);
    }
  }
  if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xa8 || last == 0xa9) {
      length = 3;
      return last == 0xa8 ? "\\u2028" : "\\u2029";
    }
  }
  return {};
}

}  // namespace

std::string loggable(std::string_view message, std::size_t limit) {
  std::string out;
  out.reserve(std::min(message.size(), limit) + 16);
  std::size_t i = 0;
  while (i < message.size()) {
    std::size_t length = 1;
    std::string escape = escape_at(message, i, length);
    std::string_view piece = escape.empty() ? message.substr(i, 1) : std::string_view(escape);
    if (escape.empty()) {
      // Whole UTF-8 sequences only, so a cut never leaves half a character.
      const auto c = static_cast<unsigned char>(message[i]);
      length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      length = std::min(length, message.size() - i);
      piece = message.substr(i, length);
    }
    if (out.size() + piece.size() > limit) break;
    out += piece;
    i += length;
  }
  if (i < message.size()) out += fmt::format("… ({} more bytes cut)", message.size() - i);
  return out;
}

namespace {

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

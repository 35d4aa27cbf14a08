// The application's logger: one named logger per target, all writing to standard output and,
// once init has run, to a size-limited rotating file. Time stamps are UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "error/error.hpp"

namespace logging {

// The application's own target; its modules log under "quillowind_lib::<module>".
inline constexpr char kAppTarget[] = "quillowind_lib";
// The key-simulation facility, which is noisy below warning level.
inline constexpr char kKeySenderTarget[] = "key_sender";

struct Options {
  std::filesystem::path dir;
  std::string stem = "quillowind";
  std::uint64_t max_bytes = 2'000'000;
  std::size_t keep = 3;  // files in total, the current one included
  bool console = true;
};

// Creates the log folder (owner-only) and the file output; standard output stays an output
// when console is set. Loggers handed out before init write to the file from then on. Calling
// it again replaces the file output.
Result<void> init(const Options& options);

// The logger of a target, created on first use with the target's level. Works before init
// (standard output only). Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// debug for the application's own targets, warn for the key-simulation facility, info for
// everything else.
spdlog::level::level_enum level_for(std::string_view target);

// What a record's message may be in the log, at most this many bytes.
inline constexpr std::size_t kMessageLimit = 1000;

// A record's message as every output writes it. Messages carry text from outside (a shortcut,
// an origin, a provider's answer) that could be megabytes or hold line breaks forging records of
// their own: control characters (and the Unicode line separators) become escapes such as "\n"
// or "\x1b", and the result is cut at `limit` bytes on a character boundary, saying how much
// was cut.
std::string loggable(std::string_view message, std::size_t limit = kMessageLimit);

// Flushes every output, forgets the loggers and closes the file; later records go to standard
// output only.
void shutdown();

}  // namespace logging

/*
 * Implements the parent's decisions and texts: the strings it parses (the restart limit, the
 * marker, the gave-up note), the doubling restart pause, which signals count as crashes, and the
 * messages for the user. Each parser accepts only digits within a bound, through whole_number, and
 * only the shape its formatter makes. Policy::ended keeps the times of recent restarts and
 * restarts after a crash until the window holds as many as the limit allows.
 */
#include "platform/supervisor.hpp"

#include <algorithm>
#include <charconv>
#include <csignal>

#include <fmt/format.h>

namespace platform::supervisor {
namespace {

// A whole decimal number and nothing else, within `most`.
std::optional<long long> whole_number(std::string_view text, long long most) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x", where from_chars stops early. "-3" parses
  // but fails value < 0, and a number too large for long long sets an error.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0 ||
      value > most)
    return std::nullopt;
  return value;
}

// "5 minutes", "90 seconds", "1 minute".
std::string spelled_window(std::chrono::seconds window, bool chinese) {
  const auto seconds = window.count();
  // Whole minutes are spelled as minutes: 300 gives "5 minutes", 60 gives "1 minute" and 90 gives
  // "90 seconds".
  if (seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return chinese ? fmt::format("{} 分钟", minutes)
                   : fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  return chinese ? fmt::format("{} 秒", seconds)
                 : fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace

std::optional<Limits> parse_limits(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const auto slash = value->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto restarts = whole_number(value->substr(0, slash), 1000);
  const auto seconds = whole_number(value->substr(slash + 1), 24 * 3600);
  // A zero window is refused, while "0/60" parses to zero restarts. "3/300" gives three restarts
  // in five minutes.
  if (!restarts || !seconds || *seconds == 0) return std::nullopt;
  return Limits{static_cast<int>(*restarts), std::chrono::seconds(*seconds)};
}

std::chrono::milliseconds restart_pause(int restarts) {
  constexpr std::chrono::milliseconds first{500};
  constexpr std::chrono::milliseconds longest{30000};
  std::chrono::milliseconds pause = first;
  // Doubles once per earlier restart: 1 gives 500 ms, 2 gives 1 s and 3 gives 2 s. The check stops
  // the loop at 32 s by the seventh, so a large count cannot overflow, and min caps it at 30 s.
  for (int i = 1; i < restarts && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

bool is_crash(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGABRT:
    case SIGTRAP:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
    // Nobody who means the program to quit sends it SIGKILL before SIGTERM; the OOM killer does.
    case SIGKILL:
      return true;
    default:
      return false;
  }
}

Decision Policy::ended(const Ending& ending, bool asked_to_end, Clock::time_point now) {
  if (const auto* exited = std::get_if<Exited>(&ending)) return End{exited->code};
  const int signal = std::get<Killed>(ending).signal;
  // As a shell reports it: SIGKILL (9) gives 137.
  const End end{128 + signal};
  if (asked_to_end || !is_crash(signal)) return end;
  while (!restarts_.empty() && now - restarts_.front() >= limits_.window) restarts_.pop_front();
  if (static_cast<int>(restarts_.size()) >= limits_.restarts) return End{end.code, true};
  restarts_.push_back(now);
  // The count includes this restart, so the first crash after a quiet spell waits 500 ms again.
  return Restart{restart_pause(static_cast<int>(restarts_.size()))};
}

std::string marker_value(const Marker& marker) {
  if (marker.restarted_after) return fmt::format("{}:{}", marker.parent, *marker.restarted_after);
  return fmt::format("{}", marker.parent);
}

std::optional<Marker> parse_marker(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const auto colon = value->find(':');
  // Process ids are at most 2^22 on Linux; signals at most 64.
  const auto parent = whole_number(value->substr(0, colon), 1 << 22);
  if (!parent || *parent == 0) return std::nullopt;
  Marker marker{static_cast<long>(*parent), std::nullopt};
  // Without a colon, substr takes the whole value: "1234" is a marker with no signal.
  if (colon == std::string_view::npos) return marker;
  const auto signal = whole_number(value->substr(colon + 1), 64);
  // "1234:" and "1234:0" are refused.
  if (!signal || *signal == 0) return std::nullopt;
  marker.restarted_after = static_cast<int>(*signal);
  return marker;
}

std::string gave_up_note(int signal) {
  return fmt::format("{}\n", signal);
}

std::optional<int> parse_gave_up_note(std::string_view note) {
  // Only what gave_up_note writes: "11\n" gives 11, "11" gives nullopt.
  if (!note.ends_with('\n')) return std::nullopt;
  note.remove_suffix(1);
  const auto signal = whole_number(note, 64);
  if (!signal || *signal == 0) return std::nullopt;
  return static_cast<int>(*signal);
}

std::string signal_name(int signal) {
  // sigabbrev_np gives the name without "SIG", or null for a number it has no name for.
  if (const char* abbreviation = sigabbrev_np(signal)) return fmt::format("SIG{}", abbreviation);
  return fmt::format("signal {}", signal);
}

std::string_view restarted_notice(bool chinese) {
  return chinese ? "澜笺意外停止，已自动重新启动。"
                 : "Quillowind stopped unexpectedly and was started again.";
}

std::string_view gave_up_notice(bool chinese) {
  return chinese ? "澜笺连续多次意外停止，未再自动重新启动。"
                 : "Quillowind stopped unexpectedly several times in a row and was not started "
                   "again.";
}

std::string gave_up_log_line(int signal) {
  return fmt::format("{} It was last ended by {}.", gave_up_notice(false), signal_name(signal));
}

std::string gave_up_message(int signal, const Limits& limits, bool chinese) {
  const std::string window = spelled_window(limits.window, chinese);
  if (chinese)
    return fmt::format("澜笺又一次意外停止（{}），{} 内已自动重新启动 {} 次，不再重新启动。\n",
                       signal_name(signal), window, limits.restarts);
  // The plural follows the restart limit: 1 gives "1 time", 3 gives "3 times".
  return fmt::format(
      "Quillowind stopped unexpectedly again ({}) after it was started again {} time{} in {}; "
      "it is not started again.\n",
      signal_name(signal), limits.restarts, limits.restarts == 1 ? "" : "s", window);
}

}  // namespace platform::supervisor

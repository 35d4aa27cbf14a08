// The program outlives its own crash: a small parent process starts it, waits for it, and starts
// it again when it ended by a signal nobody asked for. WebKit ends the whole program when a web
// process dies at the wrong moment, and the kernel's OOM killer can end it too; neither can be
// prevented from inside, only survived. What the parent decides lives here, neutral and tested
// without a display; the processes themselves are supervisor_linux.cpp.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::supervisor {

using Clock = std::chrono::steady_clock;

// How many restarts within how long before the parent gives up: a program that dies again at
// every start must not be started for ever.
struct Limits {
  int restarts = 3;
  std::chrono::seconds window{300};
  bool operator==(const Limits&) const = default;
};

// The test hook that changes the limits: "RESTARTS/SECONDS", e.g. "1/60". "0/..." runs the
// program without the parent (no restart at all), as under a debugger.
inline constexpr char kLimitsVariable[] = "QUILLOWIND_RESTART_LIMIT";

// The limits a value of kLimitsVariable asks for; nullopt when it is missing or not of that
// form (the defaults then hold).
std::optional<Limits> parse_limits(std::optional<std::string_view> value);

// How one run of the program ended: its exit status, or the signal that killed it.
struct Exited {
  int code;
};
struct Killed {
  int signal;
};
using Ending = std::variant<Exited, Killed>;

// Start the program again, after a pause.
struct Restart {
  std::chrono::milliseconds pause{0};
  bool operator==(const Restart&) const = default;
};
// End the parent with this status.
struct End {
  int code;
  bool gave_up = false;  // it crashed once too often
  bool operator==(const End&) const = default;
};
using Decision = std::variant<Restart, End>;

// Signals that only a fault sends (or, for SIGKILL, the OOM killer): a run ended by one of them
// was not asked to end.
bool is_crash(int signal);

// The pause before the restart that is the `restarts`th within the window (1 for the first):
// half a second, doubled for each one before it, at most 30 seconds. A lone crash comes back at
// once to the eye, while a burst (the OOM killer taking the web processes and then the program,
// WebKit aborting while a web process keeps dying) lasts longer than the usual three restarts
// take, so they are not all spent within the seconds the burst lasts.
std::chrono::milliseconds restart_pause(int restarts);

// The parent's memory of the restarts within the window of its limits.
class Policy {
 public:
  explicit Policy(Limits limits) : limits_(limits) {}
  // One run ended at `now`; `asked_to_end`: the parent passed on a signal that asks the program
  // to end (the user ended what they started), so nothing that follows is a crash. An exit
  // ends for good with its own status; a signal that ends the parent for good does so with
  // 128 + its number, as a shell reports it. A restart waits restart_pause first.
  Decision ended(const Ending& ending, bool asked_to_end, Clock::time_point now);

 private:
  Limits limits_;
  std::deque<Clock::time_point> restarts_;  // within the window of the latest, oldest first
};

// What the parent puts in the environment of the program it starts, so that the new image knows
// it is the supervised program (not a start of its own that would supervise another) and, after
// a crash, which signal ended the one before: "PARENT" or "PARENT:SIGNAL", the parent's process
// id and the signal's number.
inline constexpr char kMarkerVariable[] = "QUILLOWIND_SUPERVISOR";
struct Marker {
  long parent = 0;
  std::optional<int> restarted_after;
  bool operator==(const Marker&) const = default;
};
std::string marker_value(const Marker& marker);
// nullopt for anything but a value marker_value makes.
std::optional<Marker> parse_marker(std::optional<std::string_view> value);

// The note the parent leaves when it gives up, for the next start to tell: the signal of the
// last crash, as its number.
std::string gave_up_note(int signal);
// The signal a note names; nullopt for anything gave_up_note does not make.
std::optional<int> parse_gave_up_note(std::string_view note);

// The signal's name ("SIGTRAP"), or its number for one without a name here.
std::string signal_name(int signal);

// What the copy that came back tells the user on its start page, in the UI language.
std::string_view restarted_notice(bool chinese);

// What the start after the parent gave up tells the user on its start page, in the UI language.
std::string_view gave_up_notice(bool chinese);
// The same in the log of that start, with the signal of the last crash.
std::string gave_up_log_line(int signal);

// What the parent says when it stops restarting: on standard error, in the language of the
// user's system.
std::string gave_up_message(int signal, const Limits& limits, bool chinese);

}  // namespace platform::supervisor

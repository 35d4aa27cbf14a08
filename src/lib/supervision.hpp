// The program under its supervising parent: what the parent says when it stops restarting, and
// what the copy that came back after a crash tells the user.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "lang/lang.hpp"
#include "platform/supervisor.hpp"

namespace lib {

// How long a copy that came back after a crash waits for the dead one's hold on the data folder
// to go before it takes the folder for another copy's and hands over to it.
inline constexpr std::chrono::seconds kRestartPatience{5};

// The limits of the restarts: the usual ones, or the test hook's.
platform::supervisor::Limits restart_limits();

// The log folder under the user's state home, when there is one.
std::optional<std::filesystem::path> log_folder(const lang::EnvReader& env);

// In the parent, when it stops restarting a program that crashed once too often (`signal`):
// says so on standard error and in the log file, and leaves a note for the next start, beside
// the log folder, since a user who started from a menu sees neither.
void report_giving_up(int signal, const platform::supervisor::Limits& limits);

// In a copy that came back after `signal` ended the one before: says so in the log, once the
// logger writes to its file.
void log_restart(int signal);

// The same for the user, on the start page once it is ready, in the UI language; it also says
// when the setup step kept the dictation that the crash left unfinished. Main thread, after the
// setup step.
void tell_restarted(App& app);

// How many dictations the last run left unfinished the setup step kept as error takes; the
// notices below tell of them. Main thread, during the setup step.
void note_kept_unfinished(std::size_t kept);
// The notice of those alone, for a start that follows no restart (nothing when none was kept).
void tell_kept_unfinished(App& app);

// What `kept` tells the user: with `restarted`, the restart notice and the
// kept dictation together; without, the kept dictation alone (empty when none was kept).
std::string restart_notice(bool restarted, std::size_t kept, bool chinese);

// In the start that follows a parent that gave up: the signal of the last crash, from the note
// the parent left, which is taken away, so it is told once. Only in the copy that owns the data
// folder: a later start that hands over leaves it for that one.
std::optional<int> take_gave_up_note();

// Says in the log that the parent before this start gave up after `signal`.
void log_gave_up(int signal);

// The same for the user, on the start page once it is ready, in the UI language. Main thread,
// after the setup step.
void tell_gave_up(App& app);

}  // namespace lib

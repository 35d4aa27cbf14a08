// The supervising parent on Linux: fork, wait, pass on the signals that ask the program to end,
// fork again after a crash. It must run before anything else in the process (before GTK, before
// any thread): every restart is a fork of the parent as it was then.
#pragma once

#include <optional>

#include "platform/supervisor.hpp"

namespace platform::supervisor {

struct Role {
  // True: this process is the program, and runs it. False: this process is the parent, whose
  // program has ended for good; it ends with `exit_code`.
  bool program = true;
  // In the program: the signal that ended the run before this one, which ended unasked.
  std::optional<int> restarted_after;
  int exit_code = 0;
  // In the parent: the signal of the crash after which it stopped restarting.
  std::optional<int> gave_up_after;
};

// Starts the program in a child and supervises it; returns in each program started (as the
// program) and, once the last one ended, in the parent. The parent passes SIGTERM, SIGINT and
// SIGHUP on to the program and does not restart it after that. The program gets SIGTERM, and
// quits, when the parent is killed. Limits of 0 restarts: no parent at all, this process is
// the program. Only before any thread exists.
Role supervise(const Limits& limits);

}  // namespace platform::supervisor

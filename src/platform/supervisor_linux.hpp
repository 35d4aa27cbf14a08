// The supervising parent on Linux. The program it runs is a fresh image of the program file
// (fork, then execve at once), never a copy of the parent: the libraries this binary links start
// threads as they load (WebKit's JavaScript engine does), and a fork copies their locks in
// whatever state those threads left them, which hung a start now and then. The parent is
// multi-threaded for the same reason, so it takes its signals with handlers that whichever
// thread the kernel picks may run, and waits for its child with a blocking waitid on its main
// thread rather than on SIGCHLD, which another thread could take and drop.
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

// In a program its parent started (kMarkerVariable names this process's parent): returns at
// once as the program. Otherwise this process becomes the parent: it starts the program file
// again with `argv` and supervises it, restarting it after a crash with a growing pause, and
// returns once the program has ended for good. The parent passes SIGTERM, SIGINT and SIGHUP on
// to the program and does not restart it after that; one of them between runs ends the parent
// with nothing started. The program gets SIGTERM, and quits, when the parent is killed. Limits
// of 0 restarts: no parent at all, this process is the program; so too when the program cannot
// be started at all. First thing in the process, before anything reads the environment.
Role supervise(const Limits& limits, char** argv);

}  // namespace platform::supervisor

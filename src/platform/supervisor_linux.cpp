#include "platform/supervisor_linux.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform::supervisor {
namespace {

// The signals the parent takes in turn: the ones it passes on, and its child's end.
sigset_t taken_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, signal);
  return set;
}

// In the child, first thing. A program left running without its parent would hold the data
// folder with nobody to restart it or to end it with the session that started it (a test
// harness kills what it started, which is the parent): it quits as on SIGTERM instead.
void become_program(pid_t parent, const sigset_t& mask) {
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) std::raise(SIGTERM);
}

// Waits for `child` to end, passing on what asks it to end. `asked_to_end` says whether
// anything was passed on.
int wait_for(pid_t child, const sigset_t& taken, bool& asked_to_end) {
  for (;;) {
    siginfo_t info;
    const int signal = ::sigwaitinfo(&taken, &info);
    if (signal < 0) continue;  // EINTR: a signal outside the set, e.g. a stop and continue
    if (signal != SIGCHLD) {
      asked_to_end = true;
      ::kill(child, signal);
    }
    // Several ends can make one SIGCHLD, and a SIGCHLD can come for a stop: ask every time.
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended == child) return status;
    if (ended < 0) return 1 << 8;  // no such child: as if it had ended with 1
  }
}

}  // namespace

Role supervise(const Limits& limits) {
  if (limits.restarts <= 0) return {};
  const sigset_t taken = taken_signals();
  sigset_t mask;
  // Blocked from before the first fork: a signal that comes before the child exists is passed
  // on to it as soon as it does.
  if (::sigprocmask(SIG_BLOCK, &taken, &mask) != 0) return {};
  const pid_t parent = ::getpid();
  Policy policy(limits);
  std::optional<int> restarted_after;
  for (;;) {
    const pid_t child = ::fork();
    if (child < 0) {
      // Without a child there is nobody to supervise: the parent becomes the program, and
      // only the restarts are lost.
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      return {true, restarted_after, 0, std::nullopt};
    }
    if (child == 0) {
      become_program(parent, mask);
      return {true, restarted_after, 0, std::nullopt};
    }
    bool asked_to_end = false;
    const int status = wait_for(child, taken, asked_to_end);
    const Ending ending = WIFSIGNALED(status) ? Ending{Killed{WTERMSIG(status)}}
                                              : Ending{Exited{WEXITSTATUS(status)}};
    const Decision decision = policy.ended(ending, asked_to_end, Clock::now());
    if (const auto* end = std::get_if<End>(&decision)) {
      Role role{false, std::nullopt, end->code, std::nullopt};
      if (end->gave_up) role.gave_up_after = WTERMSIG(status);
      return role;
    }
    restarted_after = WTERMSIG(status);
  }
}

}  // namespace platform::supervisor

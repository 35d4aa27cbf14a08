#include "platform/supervisor_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"

extern char** environ;

namespace platform::supervisor {
namespace {

constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP};

// What the handlers share with the main thread. Any thread of the parent may run a handler, so
// these are lock-free atomics, and a handler makes only async-signal-safe calls.
std::atomic<pid_t> running{0};  // the program that runs; 0 while none does
std::atomic<int> asked{0};      // the signal that asked to end, once one came
std::atomic<int> unsent{0};     // that signal until a program has been sent it
std::atomic<int> wake_fd{-1};   // written to as one comes, which ends a pause
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Sends the signal not yet passed on to `program`, once: the handler stores the signal before it
// looks for the program, and the main thread publishes the program before it looks for a signal,
// so one of them finds both, and the exchange lets only one of them send it.
void pass_on(pid_t program) {
  if (program <= 0) return;
  if (const int signal = unsent.exchange(0)) ::kill(program, signal);
}

void on_signal(int signal) {
  const int saved = errno;
  asked.store(signal);
  unsent.store(signal);
  pass_on(running.load());
  if (const int fd = wake_fd.load(); fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

sigset_t passed_on_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kPassedOn) sigaddset(&set, signal);
  return set;
}

// The parent's handlers and the pipe that ends a pause; taken away again only when the parent
// cannot start the program and becomes it instead.
class Handlers {
 public:
  bool install() {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_ = {wake[0], wake[1]};
    wake_fd.store(wake[1]);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_mask = passed_on_set();
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i)
      ::sigaction(kPassedOn[i], &action, &before_[i]);
    // Inherited as ignored, SIGCHLD would have the kernel reap the program before the parent
    // learns how it ended.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &plain, &child_before_);
    installed_ = true;
    return true;
  }
  void remove() {
    if (!installed_) return;
    for (std::size_t i = 0; i < std::size(kPassedOn); ++i)
      ::sigaction(kPassedOn[i], &before_[i], nullptr);
    ::sigaction(SIGCHLD, &child_before_, nullptr);
    wake_fd.store(-1);
    ::close(wake_.first);
    ::close(wake_.second);
    installed_ = false;
  }
  int wake() const { return wake_.first; }

 private:
  bool installed_ = false;
  std::pair<int, int> wake_{-1, -1};
  struct sigaction before_[std::size(kPassedOn)]{};
  struct sigaction child_before_ {};
};

// What the program's image is started with, all of it made before the fork: the child of a
// multi-threaded process may only make async-signal-safe calls until execve.
struct Image {
  std::string program;
  std::vector<char*> argv;
  std::vector<std::string> environment;  // the parent's, without a marker
  pid_t parent = 0;
  sigset_t program_mask{};    // the signal mask the process was started with
  struct sigaction plain {};  // the default action
};

[[noreturn]] void become_program(const Image& image, char* const* envp, int report) {
  // Until execve the parent's handlers would run here, on the parent's copy of its state, and
  // swallow a signal meant to end the program: the passed-on signals stay blocked until then.
  for (int signal : kPassedOn) ::sigaction(signal, &image.plain, nullptr);
  // A program left running without its parent would hold the data folder with nobody to
  // restart it or to end it with the session that started it (a test harness kills what it
  // started, which is the parent): it gets SIGTERM and quits instead.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have died before the line above took effect.
  if (::getppid() != image.parent) ::_exit(128 + SIGTERM);
  ::sigprocmask(SIG_SETMASK, &image.program_mask, nullptr);
  ::execve(image.program.c_str(), image.argv.data(), envp);
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// Waits for the program to end and reaps it. It is reaped only once the handlers no longer see
// it: until then its process id cannot be another process's.
int wait_for(pid_t program) {
  siginfo_t info{};
  while (::waitid(P_PID, program, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  running.store(0);
  int status = 0;
  pid_t ended;
  while ((ended = ::waitpid(program, &status, 0)) < 0 && errno == EINTR) {
  }
  if (ended != program) return 1 << 8;  // no such child: as if it had ended with 1
  return status;
}

// Starts the program: its process id, or the error that kept it from starting.
std::expected<pid_t, int> start(const Image& image, std::optional<int> restarted_after,
                                const sigset_t& parent_mask) {
  std::string marker = fmt::format(
      "{}={}", kMarkerVariable, marker_value({static_cast<long>(image.parent), restarted_after}));
  std::vector<char*> envp;
  envp.reserve(image.environment.size() + 2);
  for (const auto& entry : image.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(marker.data());
  envp.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const sigset_t passed_on = passed_on_set();
  ::pthread_sigmask(SIG_BLOCK, &passed_on, nullptr);
  // Not fork(): its at-fork handlers belong to libraries whose threads may hold their locks,
  // and the child runs none of their code anyway.
  const pid_t child = ::_Fork();
  if (child == 0) become_program(image, envp.data(), report[1]);
  const int fork_error = errno;
  if (child > 0) {
    running.store(child);
    pass_on(child);  // a signal that came while there was no program yet
  }
  ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  // Closed by a successful execve; a failed one writes its error first.
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    wait_for(child);
    return std::unexpected(error);
  }
  return child;
}

// Waits `pause`, or less when a signal asks to end meanwhile.
void pause_for(std::chrono::milliseconds pause, int wake) {
  const auto until = Clock::now() + pause;
  while (asked.load() == 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd fd{wake, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      char drained[16];
      while (::read(wake, drained, sizeof drained) > 0) {
      }
    }
  }
}

}  // namespace

Role supervise(const Limits& limits, char** argv) {
  if (const char* value = std::getenv(kMarkerVariable)) {
    const auto marker = parse_marker(value);
    // Not handed on to what the program starts: its web processes, an update's restart.
    ::unsetenv(kMarkerVariable);
    if (marker && marker->parent == ::getppid()) return {true, marker->restarted_after, 0, {}};
  }
  if (limits.restarts <= 0) return {};
  auto program = process::current_program();
  if (!program) return {};

  Image image;
  image.program = program->string();
  for (char** arg = argv; *arg; ++arg) image.argv.push_back(*arg);
  image.argv.push_back(nullptr);
  const std::string marked = fmt::format("{}=", kMarkerVariable);
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(marked)) image.environment.emplace_back(*entry);
  image.parent = ::getpid();
  image.plain.sa_handler = SIG_DFL;
  sigemptyset(&image.plain.sa_mask);
  ::pthread_sigmask(SIG_SETMASK, nullptr, &image.program_mask);
  // The main thread takes the passed-on signals too, whatever mask the process came with.
  sigset_t parent_mask = image.program_mask;
  for (int signal : kPassedOn) sigdelset(&parent_mask, signal);

  Handlers handlers;
  if (!handlers.install()) return {};
  ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
  Policy policy(limits);
  std::optional<int> restarted_after;
  for (bool first = true;; first = false) {
    if (const int signal = asked.load()) {
      // Nothing runs that could be passed the signal on: the parent ends as it would have.
      return {false, std::nullopt, restarted_after ? 128 + *restarted_after : 128 + signal,
              std::nullopt};
    }
    const auto child = start(image, restarted_after, parent_mask);
    if (!child) {
      if (first) {
        // Without a child there is nobody to supervise: the parent becomes the program, and
        // only the restarts are lost.
        handlers.remove();
        ::pthread_sigmask(SIG_SETMASK, &image.program_mask, nullptr);
        return {};
      }
      std::fprintf(stderr, "could not start %s again: %s\n", image.program.c_str(),
                   std::strerror(child.error()));
      return {false, std::nullopt, 128 + *restarted_after, std::nullopt};
    }
    const int status = wait_for(*child);
    const Ending ending = WIFSIGNALED(status) ? Ending{Killed{WTERMSIG(status)}}
                                              : Ending{Exited{WEXITSTATUS(status)}};
    const Decision decision = policy.ended(ending, asked.load() != 0, Clock::now());
    if (const auto* end = std::get_if<End>(&decision)) {
      Role role{false, std::nullopt, end->code, std::nullopt};
      if (end->gave_up) role.gave_up_after = WTERMSIG(status);
      return role;
    }
    restarted_after = WTERMSIG(status);
    pause_for(std::get<Restart>(decision).pause, handlers.wake());
  }
}

}  // namespace platform::supervisor

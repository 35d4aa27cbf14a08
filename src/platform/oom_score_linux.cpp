#include <sys/syscall.h>
#include <unistd.h>

#include <set>

#include "platform/oom_score.hpp"
#include "util/logger.hpp"

namespace platform::oom {

std::vector<Raised> raise_own_webkit_processes() {
  // The processes whose refusal was logged; a refusal repeats at every pass. Main thread only.
  static std::set<int> refused;
  auto raised = raise_webkit_processes("/proc", static_cast<int>(::getpid()));
  for (const Raised& r : raised) {
    auto log = logging::get(logging::kAppTarget);
    if (!r.error)
      log->info("{} {}: the memory killer now takes it before this process (score {})", r.name,
                r.pid, r.score);
    else if (refused.insert(r.pid).second)
      log->warn("could not raise the memory killer's score of {} {}: {}", r.name, r.pid, *r.error);
  }
  return raised;
}

int process_end_fd(int pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace platform::oom

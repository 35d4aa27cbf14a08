// Raises the memory killer's score of WebKit's processes (oom_score.hpp) at the moments WebKit
// may start one, and follows each such moment for a few seconds (oom_follow_up.hpp). A process
// of WebKit's that ends is such a moment too: WebKit starts another in its place, the web process
// with the page's reload, the others as they are next needed. At rest nothing runs.
// Main thread, on GLib's main loop.
#pragma once

#include <map>
#include <memory>

#include "platform/oom_follow_up.hpp"

namespace platform {

class OomWatch {
 public:
  OomWatch();
  ~OomWatch();
  OomWatch(const OomWatch&) = delete;
  OomWatch& operator=(const OomWatch&) = delete;

  // WebKit may have started a process, or may start one a moment from now: a pass at once, and
  // the follow-up's passes after it.
  void started();

 private:
  friend struct OomWatchCallbacks;
  // One raised process of WebKit's, whose end the main loop waits for.
  struct Watched;

  void pass();
  void watch_end(int pid);

  oom::FollowUp follow_up_;
  unsigned source_ = 0;                              // the pending pass's GLib timeout; 0 when none
  std::map<int, std::unique_ptr<Watched>> watched_;  // by process id
};

}  // namespace platform

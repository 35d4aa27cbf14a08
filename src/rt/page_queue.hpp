// Holds a window's events until its page has registered its listeners. A page that loads (or
// reloads) would otherwise miss whatever the back end sent while its scripts were starting.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace rt {

struct PageEvent {
  std::string name;
  std::string json;
};

// Main thread only.
class PageQueue {
 public:
  // Events this frequent are stale by the time a page is ready: dropped, not queued.
  static bool is_high_rate(const std::string& name);
  static constexpr std::size_t kLimit = 512;

  // The page of `label` started loading: queue its events from now on.
  void loading(const std::string& label);
  // The page announced it is ready; returns what was queued for it, oldest first.
  std::vector<PageEvent> ready(const std::string& label);
  // Whether an event for `label` should go to the page now. If not, it was queued (or, when
  // high-rate, dropped). When more than kLimit are waiting, the oldest is dropped.
  bool offer(const std::string& label, const PageEvent& event);

 private:
  struct Window {
    bool ready = false;
    std::deque<PageEvent> waiting;
  };
  std::map<std::string, Window> windows_;
};

}  // namespace rt

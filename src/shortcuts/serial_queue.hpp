// Work that must run one item after another, in the order it was posted, on the async
// workers: key presses and releases become dictation operations in the order the keys moved,
// although each is handed over from a thread that must not wait for the last.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rt {
class Runtime;
}

namespace shortcuts {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  // Queues fn behind everything posted before it and returns at once. Any thread. The queue
  // must be held by a shared_ptr. Exceptions escaping fn are logged and swallowed so that
  // later items still run.
  void post(rt::Runtime& rt, std::function<void()> fn);

 private:
  void drain();

  std::mutex mutex_;  // guards queue_ and draining_
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;  // a worker is running the items
};

}  // namespace shortcuts

/*
 * Runs posted functions one at a time in post order: post appends under the mutex and spawns a
 * drain task only when none is running already.
 */
#include "shortcuts/serial_queue.hpp"

#include "rt/runtime.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace shortcuts {

void SerialQueue::post(rt::Runtime& rt, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    if (draining_) return;
    draining_ = true;
  }
  rt.spawn([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock that post checks, so the next post spawns a new drain.
        draining_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    util::guarded(*logging::get("quillowind_lib::shortcuts"), "a key task failed", next);
  }
}

}  // namespace shortcuts

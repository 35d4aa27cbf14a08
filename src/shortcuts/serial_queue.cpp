#include "shortcuts/serial_queue.hpp"

#include <exception>

#include "util/logger.hpp"
#include "rt/runtime.hpp"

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
        draining_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      next();
    } catch (const std::exception& e) {
      logging::get("quillowind_lib::shortcuts")->error("a key task failed: {}", e.what());
    } catch (...) {
      logging::get("quillowind_lib::shortcuts")->error("a key task failed");
    }
  }
}

}  // namespace shortcuts

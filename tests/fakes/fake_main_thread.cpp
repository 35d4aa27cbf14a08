/*
 * Runs posted closures in posting order on one owned thread: post and drain append to a locked
 * queue and wake loop, and stop lets loop finish the queue, then joins.
 */
#include "fakes/fake_main_thread.hpp"

#include <future>
#include <memory>

namespace fakes {

// The thread starts here, after the mutex, condition variable, queue and flag that loop uses,
// which are declared before thread_.
FakeMainThread::FakeMainThread() : thread_([this] { loop(); }), id_(thread_.get_id()) {}

FakeMainThread::~FakeMainThread() {
  stop();
}

void FakeMainThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

bool FakeMainThread::drain(std::chrono::milliseconds limit) {
  // Shared so the marker closure keeps the promise alive even after a timed-out drain has
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    queue_.push_back([done] { done->set_value(); });
  }
  wake_.notify_one();
  return future.wait_for(limit) == std::future_status::ready;
}

void FakeMainThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FakeMainThread::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // As on the real main loop, a throwing closure must not end the loop.
    try {
      fn();
    } catch (...) {
    }
  }
}

}  // namespace fakes

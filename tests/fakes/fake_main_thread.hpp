// A main thread for tests: one real thread that runs posted closures in posting order, the
// way the GLib main loop does in the application.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "rt/main_thread.hpp"

namespace fakes {

class FakeMainThread final : public rt::MainThread {
 public:
  FakeMainThread();
  // Runs whatever is still queued, then joins.
  ~FakeMainThread() override;
  FakeMainThread(const FakeMainThread&) = delete;
  FakeMainThread& operator=(const FakeMainThread&) = delete;

  void post(std::function<void()> fn) override;
  bool is_main() const override { return std::this_thread::get_id() == id_; }
  std::thread::id id() const { return id_; }

  // Waits until every closure posted before this call has run. False when that took longer
  // than `limit` (a closure is stuck), so a broken test fails instead of hanging. Never from
  // the main thread itself.
  [[nodiscard]] bool drain(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Runs everything already queued and ends the thread; later posts are dropped. Lets an
  // owner stop the loop before the objects its closures refer to go away.
  void stop();

 private:
  void loop();

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace fakes

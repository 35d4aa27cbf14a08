// The async runtime: a pool of async workers for commands and tasks, a separate pool for
// blocking work (clipboard round trips, file work), and timers on the worker pool.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "rt/main_thread.hpp"

namespace rt {

// A timer scheduled on the runtime. Cancelling is safe from any thread and also stops a
// periodic timer between runs; dropping the handle does not cancel it. A handle must not be
// used after its runtime is gone (the runtime lives until the process exits).
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  explicit Timer(asio::io_context& io) : timer_(io) {}
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class Runtime;
  asio::steady_timer timer_;
  std::atomic<bool> cancelled_{false};
};

class Runtime {
 public:
  struct Sizes {
    unsigned workers = 4;
    unsigned blocking = 8;
  };

  Runtime(MainThread& main, Sizes sizes);
  explicit Runtime(MainThread& main) : Runtime(main, Sizes{}) {}
  // Stops the timers and joins both pools; work still queued is dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  MainThread& main() { return main_; }

  // Runs fn on an async worker. Exceptions escaping fn are logged and swallowed: a task must
  // never take a worker thread down.
  void spawn(std::function<void()> fn);
  // Runs fn on the blocking pool, for work that waits on I/O or another thread.
  void spawn_blocking(std::function<void()> fn);

  // Runs fn once on an async worker after `delay`.
  std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs fn on an async worker after `first`, then every `period` until cancelled. A run that
  // overruns its period delays the next one rather than stacking runs up.
  std::shared_ptr<Timer> every(std::chrono::milliseconds first, std::chrono::milliseconds period,
                               std::function<void()> fn);

 private:
  void arm(std::shared_ptr<Timer> timer, std::chrono::milliseconds delay,
           std::chrono::milliseconds period, std::shared_ptr<std::function<void()>> fn);

  MainThread& main_;
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  // Timers live on their own context so that a busy worker pool cannot delay their expiry;
  // the callbacks themselves still run on the workers.
  asio::io_context timers_;
  asio::executor_work_guard<asio::io_context::executor_type> timers_guard_;
  std::thread timer_thread_;
};

}  // namespace rt

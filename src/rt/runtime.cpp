/*
 * Runs closures on two thread pools and fires timers from their own io_context thread, whose
 * callbacks are handed to the worker pool. Every task goes through run_guarded, so an exception is
 * logged rather than escaping. A timer makes three hops: arm posts onto the timer thread to set
 * the expiry, the expiry posts the callback to a worker, and a periodic timer re-arms only after
 * that callback returns.
 */
#include "rt/runtime.hpp"

#include <asio/post.hpp>

#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace rt {
namespace {

void run_guarded(const std::function<void()>& fn) {
  util::guarded(*logging::get(logging::kAppTarget), "a task ended with an exception", fn);
}

}  // namespace

void Timer::cancel() {
  // The flag is set before the cancel is posted, so any hop already queued sees it and stops, even
  // if the posted timer cancel runs later.
  cancelled_.store(true);
  // steady_timer is not thread-safe; post the cancel to the timer's own executor.
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

Runtime::Runtime(MainThread& main, Sizes sizes)
    : main_(main),
      workers_(sizes.workers),
      blocking_(sizes.blocking),
      timers_guard_(asio::make_work_guard(timers_)),
      timer_thread_([this] { timers_.run(); }) {}

Runtime::~Runtime() {
  // Releasing the guard and stopping the context lets timer_thread_ return before the pools that
  // it posts into are stopped.
  timers_guard_.reset();
  timers_.stop();
  if (timer_thread_.joinable()) timer_thread_.join();
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> fn) {
  asio::post(workers_, [fn = std::move(fn)] { run_guarded(fn); });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
  asio::post(blocking_, [fn = std::move(fn)] { run_guarded(fn); });
}

std::shared_ptr<Timer> Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<Timer>(timers_);
  arm(timer, delay, std::chrono::milliseconds::zero(),
      std::make_shared<std::function<void()>>(std::move(fn)));
  return timer;
}

std::shared_ptr<Timer> Runtime::every(std::chrono::milliseconds first,
                                      std::chrono::milliseconds period, std::function<void()> fn) {
  auto timer = std::make_shared<Timer>(timers_);
  arm(timer, first, period, std::make_shared<std::function<void()>>(std::move(fn)));
  return timer;
}

void Runtime::arm(std::shared_ptr<Timer> timer, std::chrono::milliseconds delay,
                  std::chrono::milliseconds period, std::shared_ptr<std::function<void()>> fn) {
  asio::post(timers_, [this, timer, delay, period, fn] {
    if (timer->cancelled()) return;
    timer->timer_.expires_after(delay);
    timer->timer_.async_wait([this, timer, period, fn](const std::error_code& ec) {
      if (ec || timer->cancelled()) return;
      asio::post(workers_, [this, timer, period, fn] {
        if (timer->cancelled()) return;
        run_guarded(*fn);
        // The next wait is armed only after fn returns, so with a 100 ms period and a 150 ms run,
        // the next run starts about 100 ms after this one ends.
        if (period > std::chrono::milliseconds::zero() && !timer->cancelled()) {
          arm(timer, period, period, fn);
        }
      });
    });
  });
}

}  // namespace rt

// Posting work to the main thread, where every window, page and tray call must run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "error/error.hpp"

namespace rt {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues fn to run on the main thread; callable from any thread. Closures posted from one
  // thread run in the order they were posted.
  virtual void post(std::function<void()> fn) = 0;
  // True when called on the main thread itself.
  virtual bool is_main() const = 0;
};

namespace detail {

// A finished future's value as a result: an exception the main thread's work threw becomes an
// error here, on the waiting thread.
template <class R>
Result<R> answer_of(std::future<R>& future) {
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return Result<R>(std::in_place, future.get());
    }
  } catch (const std::exception& e) {
    return std::unexpected(AppError::runtime(e.what()));
  } catch (...) {
    return std::unexpected(AppError::runtime("the main thread failed"));
  }
}

}  // namespace detail

// Runs fn on the main thread and waits for its result: at once when already there, else
// posted and waited for, at most `timeout` when one is given. A time-out gives
// "the main thread did not answer in time" (English only, as every low-level wait text).
template <class F, class R = std::invoke_result_t<F>>
Result<R> run_on_main(MainThread& main, F fn,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  if (main.is_main()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  main.post([promise, fn = std::move(fn)]() mutable {
    // An exception must not cross to the waiting thread as a broken promise.
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (timeout && future.wait_for(*timeout) != std::future_status::ready) {
    return std::unexpected(AppError::runtime("the main thread did not answer in time"));
  }
  return detail::answer_of(future);
}

// Runs fn on the main thread unless its waiter gives up first. A run that has not begun within
// `wait` never begins: what it does (the clipboard replaced, keys pressed into whatever has the
// focus by then) would land after the caller was told it failed, and nothing would undo it. A
// run that has begun is seen through to its end, so the answer always says what happened. A
// waiter that gave up gets `timed_out`.
template <class T>
Result<T> run_on_main_unless_abandoned(MainThread& main, std::function<Result<T>()> fn,
                                       std::chrono::milliseconds wait, AppError timed_out) {
  if (main.is_main()) return fn();
  enum class Turn { Pending, Running, GaveUp };
  // Shared with the closure, which may be run (and turned away) long after this frame is gone.
  struct Rendezvous {
    std::atomic<Turn> turn{Turn::Pending};  // who came first: the run, or the waiter giving up
    std::promise<Result<T>> done;
  };
  auto shared = std::make_shared<Rendezvous>();
  auto future = shared->done.get_future();
  main.post([shared, fn = std::move(fn)] {
    Turn pending = Turn::Pending;
    if (!shared->turn.compare_exchange_strong(pending, Turn::Running)) return;
    // An exception must not cross to the waiting thread as a broken promise.
    try {
      shared->done.set_value(fn());
    } catch (...) {
      shared->done.set_exception(std::current_exception());
    }
  });
  if (future.wait_for(wait) != std::future_status::ready) {
    Turn pending = Turn::Pending;
    if (shared->turn.compare_exchange_strong(pending, Turn::GaveUp))
      return std::unexpected(std::move(timed_out));
    // The run began before the waiter gave up: its end is near.
    future.wait();
  }
  auto answer = detail::answer_of(future);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(*answer);
}

}  // namespace rt

// Posting work to the main thread, where every window, page and tray call must run.
#pragma once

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
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(AppError::runtime(e.what()));
  } catch (...) {
    return std::unexpected(AppError::runtime("the main thread failed"));
  }
}

}  // namespace rt

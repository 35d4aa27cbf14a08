/*
 * Exercises rt::run_on_main, which runs a closure on the thread of a FakeMainThread and hands its
 * value back to the caller. The result holds either that value or an AppError. Cases cover a call
 * from another thread, a void closure with no timeout, a call made on the main thread itself, a
 * main thread that stays busy past the timeout, and a closure that throws.
 */
#include "rt/main_thread.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_main_thread.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeMainThread;

TEST(RunOnMain, FromAnotherThreadRunsThereAndReturnsTheValue) {
  FakeMainThread main;
  std::thread::id ran_on;
  bool was_main = false;
  auto result = rt::run_on_main(
      main,
      [&] {
        ran_on = std::this_thread::get_id();
        was_main = main.is_main();
        return 42;
      },
      10s);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(ran_on, main.id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(was_main);
  // The test thread itself is not the main thread.
  EXPECT_FALSE(main.is_main());
}

TEST(RunOnMain, VoidClosureWithoutATimeoutWaitsForTheRun) {
  FakeMainThread main;
  std::atomic<bool> ran{false};
  auto result = rt::run_on_main(main, [&] { ran = main.is_main(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(ran);
}

// Runs the call from inside a posted task; the promise carries the result back so the test thread
// can check it.
TEST(RunOnMain, OnTheMainThreadRunsAtOnceInsteadOfWaitingOnItself) {
  FakeMainThread main;
  std::promise<std::pair<bool, int>> outcome;
  main.post([&] {
    int order = 0;
    // Posting and waiting here would never finish: the closure would queue behind us.
    auto inner = rt::run_on_main(
        main, [&] { return ++order; }, 1s);
    outcome.set_value({inner.has_value() && *inner == 1, order});
  });
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [answered, order] = future.get();
  EXPECT_TRUE(answered);
  EXPECT_EQ(order, 1);
}

// A posted task keeps the main thread busy, so the 50 ms timeout expires before the closure can
// run.
TEST(RunOnMain, StuckMainThreadGivesTheTimeOutText) {
  FakeMainThread main;
  std::promise<void> release;
  auto released = release.get_future().share();
  main.post([released] { released.wait(); });

  // Shared ownership keeps the flag alive if the closure runs after the timeout.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto result = rt::run_on_main(
      main,
      [ran] {
        *ran = true;
        return 1;
      },
      50ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Runtime);
  // The timeout text is the same whichever display form is requested.
  EXPECT_EQ(result.error().display(false), "the main thread did not answer in time");
  EXPECT_EQ(result.error().display(true), "the main thread did not answer in time");
  EXPECT_FALSE(*ran);

  // Releases the busy task, letting the drain run the rest of the queue, including the closure
  // that timed out.
  release.set_value();
  ASSERT_TRUE(main.drain());
}

TEST(RunOnMain, ExceptionOnTheMainThreadBecomesAnError) {
  FakeMainThread main;
  auto result = rt::run_on_main(main, []() -> int { throw std::runtime_error("window gone"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Runtime);
  // The exception's message becomes the error text.
  EXPECT_EQ(result.error().text(), "window gone");
  ASSERT_TRUE(main.drain());
}

}  // namespace

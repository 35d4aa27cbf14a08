#include "rt/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_main_thread.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeMainThread;

// Generous: these waits only guard against a hang, they never measure speed.
constexpr auto kLimit = 10s;

// Counts runs and lets the test wait for a number of them.
class RunCounter {
 public:
  void hit() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for_at_least(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Fires after `delay` and reports how many runs `counter` had seen by then. With a single
// worker it also runs after any run of another timer that was already under way.
int count_after(rt::Runtime& runtime, std::chrono::milliseconds delay, RunCounter& counter) {
  auto seen = std::make_shared<std::promise<int>>();
  auto future = seen->get_future();
  auto marker = runtime.after(delay, [seen, &counter] { seen->set_value(counter.count()); });
  if (future.wait_for(kLimit) != std::future_status::ready) return -1;
  return future.get();
}

struct Where {
  std::thread::id id;
  bool main = false;
};

TEST(Runtime, SpawnRunsOnAWorkerNotOnTheMainThread) {
  FakeMainThread main;
  rt::Runtime runtime(main);
  for (bool blocking : {false, true}) {
    std::promise<Where> where;
    auto report = [&] { where.set_value({std::this_thread::get_id(), main.is_main()}); };
    blocking ? runtime.spawn_blocking(report) : runtime.spawn(report);
    auto future = where.get_future();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready) << blocking;
    auto [id, on_main] = future.get();
    EXPECT_FALSE(on_main) << blocking;
    EXPECT_NE(id, main.id()) << blocking;
    EXPECT_NE(id, std::this_thread::get_id()) << blocking;
  }
}

TEST(Runtime, ThrowingTaskDoesNotTakeTheWorkerDown) {
  FakeMainThread main;
  // One thread per pool: if a throw ended it, nothing after it could run.
  rt::Runtime runtime(main, {.workers = 1, .blocking = 1});
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  runtime.spawn([] { throw 7; });
  runtime.spawn_blocking([] { throw std::runtime_error("blocking task failed"); });

  std::promise<void> worker_alive, blocking_alive;
  runtime.spawn([&] { worker_alive.set_value(); });
  runtime.spawn_blocking([&] { blocking_alive.set_value(); });
  EXPECT_EQ(worker_alive.get_future().wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(blocking_alive.get_future().wait_for(kLimit), std::future_status::ready);
}

TEST(Runtime, AfterFiresOnceOnAWorker) {
  FakeMainThread main;
  rt::Runtime runtime(main, {.workers = 1, .blocking = 1});
  RunCounter runs;
  std::atomic<bool> on_main{false};
  auto timer = runtime.after(5ms, [&] {
    on_main = main.is_main();
    runs.hit();
  });
  ASSERT_TRUE(runs.wait_for_at_least(1));
  // Had it been re-armed it would have fired again within this much longer wait.
  EXPECT_EQ(count_after(runtime, 100ms, runs), 1);
  EXPECT_FALSE(on_main);
  EXPECT_FALSE(timer->cancelled());
}

TEST(Runtime, EveryRepeatsUntilCancelled) {
  FakeMainThread main;
  // A single worker: once the marker below runs, no earlier run can still be under way.
  rt::Runtime runtime(main, {.workers = 1, .blocking = 1});
  RunCounter runs;
  auto timer = runtime.every(1ms, 1ms, [&] { runs.hit(); });
  ASSERT_TRUE(runs.wait_for_at_least(3));
  timer->cancel();
  EXPECT_TRUE(timer->cancelled());

  int settled = count_after(runtime, 20ms, runs);
  ASSERT_GE(settled, 3);
  EXPECT_EQ(count_after(runtime, 100ms, runs), settled);
}

TEST(Runtime, CancelBeforeExpiryPreventsTheRun) {
  FakeMainThread main;
  rt::Runtime runtime(main, {.workers = 1, .blocking = 1});
  RunCounter once, periodic;
  auto single = runtime.after(200ms, [&] { once.hit(); });
  auto repeating = runtime.every(200ms, 1ms, [&] { periodic.hit(); });
  single->cancel();
  repeating->cancel();
  // Well past both expiries.
  EXPECT_EQ(count_after(runtime, 500ms, once), 0);
  EXPECT_EQ(periodic.count(), 0);
}

}  // namespace

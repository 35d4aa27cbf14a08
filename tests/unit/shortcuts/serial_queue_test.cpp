/*
 * Checks that shortcuts::SerialQueue runs posted closures one after another, in the order they
 * were posted. It also checks that an item that throws neither stops the items after it nor keeps
 * the queue from taking new work once it has emptied. Every wait has a ten-second limit, so a
 * stalled queue fails the test instead of hanging it.
 */
#include "shortcuts/serial_queue.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_main_thread.hpp"
#include "rt/runtime.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsItemsOneAtATimeInPostingOrder) {
  fakes::FakeMainThread main;
  rt::Runtime runtime(main);
  auto queue = std::make_shared<shortcuts::SerialQueue>();

  std::mutex mutex;
  std::vector<int> started, finished;
  int running = 0, overlaps = 0;
  std::promise<void> all_done;
  constexpr int kItems = 40;
  for (int i = 0; i < kItems; ++i) {
    queue->post(runtime, [&, i] {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
        // running is read before it is incremented. If two items overlap, the first adds nothing
        // to overlaps and the second adds one, so any concurrency leaves overlaps above zero.
        overlaps += running++ > 0;
      }
      // Early items take longest, so a queue that let them run side by side would finish
      // them out of order.
      std::this_thread::sleep_for(std::chrono::microseconds((kItems - i) * 200));
      std::lock_guard lock(mutex);
      --running;
      finished.push_back(i);
      // Only the last item fulfils the promise. The sleeps add up to 200 µs × (40+39+…+1) = 164 ms
      // when the items run one at a time, which fits well inside the ten-second wait.
      if (i == kItems - 1) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  std::vector<int> expected(kItems);
  for (int i = 0; i < kItems; ++i) expected[i] = i;
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, expected);
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(overlaps, 0);
}

TEST(SerialQueue, AFailingItemDoesNotStopTheOnesAfterIt) {
  fakes::FakeMainThread main;
  rt::Runtime runtime(main);
  auto queue = std::make_shared<shortcuts::SerialQueue>();
  std::promise<int> after;
  // The throwing item is posted first. The second item can fulfil its promise only if the queue
  // goes on past the exception.
  queue->post(runtime, [] { throw std::runtime_error("boom"); });
  queue->post(runtime, [&] { after.set_value(7); });
  auto result = after.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  // And the queue still takes new work once it ran dry.
  std::promise<void> later;
  queue->post(runtime, [&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace

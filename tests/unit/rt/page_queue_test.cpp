/*
 * Exercises rt::PageQueue, which holds events for each window label until that window's page
 * reports ready. offer returns true when the page is ready and the event may go out at once, and
 * false when it was held or dropped. ready hands back the held events oldest first, and loading
 * starts holding again. High-rate events are dropped while waiting, and the queue keeps at most
 * kLimit events.
 */
#include "rt/page_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using rt::PageEvent;
using rt::PageQueue;

std::vector<std::string> names(const std::vector<PageEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

TEST(PageQueue, HoldsEventsUntilReadyThenHandsThemOutOldestFirst) {
  PageQueue queue;
  queue.loading("main");
  EXPECT_FALSE(queue.offer("main", {"a", "1"}));
  EXPECT_FALSE(queue.offer("main", {"b", "2"}));
  // Another window's queue is its own.
  EXPECT_FALSE(queue.offer("overlay", {"c", "3"}));

  auto out = queue.ready("main");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "a");
  EXPECT_EQ(out[0].json, "1");
  EXPECT_EQ(out[1].name, "b");
  EXPECT_EQ(out[1].json, "2");

  // Once ready, offers pass through and nothing more is held.
  EXPECT_TRUE(queue.offer("main", {"d", "4"}));
  EXPECT_TRUE(queue.ready("main").empty());
  // The overlay window was never made ready, so its event is still held.
  EXPECT_EQ(names(queue.ready("overlay")), std::vector<std::string>{"c"});
}

TEST(PageQueue, HighRateEventsAreDroppedWhileWaiting) {
  EXPECT_TRUE(PageQueue::is_high_rate("quillowind://level"));
  EXPECT_TRUE(PageQueue::is_high_rate("quillowind://mic-check-level"));
  EXPECT_FALSE(PageQueue::is_high_rate("quillowind://status"));

  PageQueue queue;
  queue.loading("overlay");
  // Dropped, not held, yet offer still returns false.
  EXPECT_FALSE(queue.offer("overlay", {"quillowind://level", "0.5"}));
  EXPECT_FALSE(queue.offer("overlay", {"quillowind://status", "{}"}));
  EXPECT_FALSE(queue.offer("overlay", {"quillowind://mic-check-level", "0.1"}));
  EXPECT_EQ(names(queue.ready("overlay")), std::vector<std::string>{"quillowind://status"});
  // A ready page gets them at once like any other event.
  EXPECT_TRUE(queue.offer("overlay", {"quillowind://level", "0.5"}));
}

TEST(PageQueue, ReloadQueuesAgain) {
  PageQueue queue;
  queue.loading("main");
  (void)queue.ready("main");
  EXPECT_TRUE(queue.offer("main", {"a", "1"}));
  queue.loading("main");
  EXPECT_FALSE(queue.offer("main", {"b", "2"}));
  EXPECT_EQ(names(queue.ready("main")), std::vector<std::string>{"b"});
}

// A label never passed to loading is treated as not ready.
TEST(PageQueue, AWindowNotYetLoadingAlsoQueues) {
  PageQueue queue;
  EXPECT_FALSE(queue.offer("main", {"a", "1"}));
  EXPECT_EQ(names(queue.ready("main")), std::vector<std::string>{"a"});
}

TEST(PageQueue, OverTheLimitTheOldestIsDropped) {
  PageQueue queue;
  queue.loading("main");
  // With kLimit N, offers e0 through e(N+1) push out e0 and e1, leaving e2 through e(N+1).
  for (std::size_t i = 0; i < PageQueue::kLimit + 2; ++i)
    EXPECT_FALSE(queue.offer("main", {"e" + std::to_string(i), "null"}));
  auto out = queue.ready("main");
  ASSERT_EQ(out.size(), PageQueue::kLimit);
  EXPECT_EQ(out.front().name, "e2");
  EXPECT_EQ(out.back().name, "e" + std::to_string(PageQueue::kLimit + 1));
}

}  // namespace

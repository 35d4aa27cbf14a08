#include "platform/oom_follow_up.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::oom::FollowUp;
using namespace std::chrono_literals;

// The passes the follow-up asks for, as times since the latest start, until it stops asking
// (or, as a guard, after a hundred).
std::vector<std::chrono::milliseconds> passes_after_start(FollowUp& follow_up) {
  std::vector<std::chrono::milliseconds> at{follow_up.started()};
  while (at.size() < 100) {
    auto pause = follow_up.passed();
    if (!pause) break;
    at.push_back(at.back() + *pause);
  }
  return at;
}

TEST(OomFollowUp, AStartBringsAPassAtOnceAndAFewOverTheNextSecondsThenNone) {
  FollowUp follow_up;
  EXPECT_EQ(follow_up.passed(), std::nullopt) << "nothing to pass before a start";
  const std::vector<std::chrono::milliseconds> expected{0ms, 250ms, 750ms, 1500ms, 3000ms, 6000ms};
  EXPECT_EQ(passes_after_start(follow_up), expected);
  // At rest it stays over: no pass comes by itself.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(follow_up.passed(), std::nullopt);
}

TEST(OomFollowUp, AStartDuringTheFollowUpStartsItOver) {
  FollowUp follow_up;
  (void)follow_up.started();
  (void)follow_up.passed();
  (void)follow_up.passed();
  const std::vector<std::chrono::milliseconds> expected{0ms, 250ms, 750ms, 1500ms, 3000ms, 6000ms};
  EXPECT_EQ(passes_after_start(follow_up), expected);
  EXPECT_EQ(follow_up.passed(), std::nullopt);
}

}  // namespace

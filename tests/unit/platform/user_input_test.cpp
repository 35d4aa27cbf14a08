/*
 * Checks UserInput, which records press times and answers whether an open at a given time follows
 * a press. It allows the open only when the latest press is no later than the open and at most
 * 1000 ms before it, with 1000 ms itself still allowed.
 */
#include "platform/user_input.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::UserInput;
using namespace std::chrono_literals;

TEST(UserInput, AnOpenFollowsOnlyAPressOfTheMomentBefore) {
  // An hour past the epoch keeps every press and open time positive. Each case gets a fresh
  // UserInput, so presses never carry over.
  const auto t0 = UserInput::Clock::time_point{} + 1h;
  struct Case {
    std::string name;
    std::vector<std::chrono::milliseconds> presses;  // since t0
    std::chrono::milliseconds open;                  // since t0
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no input at all", {}, 0ms, false},
      {"as the button comes up", {0ms}, 0ms, true},
      {"a moment after the click", {0ms}, 200ms, true},
      {"at the end of the moment", {0ms}, 1000ms, true},
      {"just past it", {0ms}, 1001ms, false},
      {"a timer well after the click", {0ms}, 1500ms, false},
      {"long after", {0ms}, 1h, false},
      {"the latest press counts", {0ms, 5000ms}, 5500ms, true},
      {"a press after the open's moment does not", {2000ms}, 1500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserInput input;
    for (auto at : c.presses) input.pressed(t0 + at);
    EXPECT_EQ(input.just_now(t0 + c.open), c.allowed);
  }
}

}  // namespace

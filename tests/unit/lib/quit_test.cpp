#include "lib/quit.hpp"

#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(CommandsUnderWay, AQuitWaitsForTheCommandsStartedAndNoLonger) {
  lib::CommandsUnderWay counter;
  EXPECT_TRUE(counter.wait_until_none(0ms)) << "nothing was started";

  std::optional<lib::CommandsUnderWay::Mark> first(std::in_place, counter);
  std::optional<lib::CommandsUnderWay::Mark> second(std::in_place, counter);
  EXPECT_FALSE(counter.wait_until_none(20ms)) << "two commands are under way";
  first.reset();
  EXPECT_FALSE(counter.wait_until_none(20ms)) << "one command is still under way";

  // The one left ends while the quit waits for it.
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    second.reset();
  });
  EXPECT_TRUE(counter.wait_until_none(10s));
  ending.get();
}

}  // namespace

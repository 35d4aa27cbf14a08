/*
 * Drives PageRevival with a series of death times and checks each decision. A death brings a
 * Reload whose pause starts at 500 ms and doubles for each earlier death less than a minute old. A
 * GiveUp comes once a fifth death falls within that minute, and every later death gives up too.
 * For example, deaths at 0, 15, 30, 45 and 60 s give 4000 ms at 60 s, because the death at 0 is
 * then exactly a minute old and no longer counts. spelled turns both outcomes into numbers, so a
 * whole sequence compares as one vector.
 */
#include "platform/page_revival.hpp"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::PageRevival;
using namespace std::chrono_literals;

// A decision as the table spells it: the pause in milliseconds, or -1 for giving up.
long long spelled(const PageRevival::Decision& decision) {
  if (std::holds_alternative<PageRevival::GiveUp>(decision)) return -1;
  return std::get<PageRevival::Reload>(decision).pause.count();
}

struct Case {
  std::string name;
  std::vector<std::chrono::milliseconds> deaths;  // since the first
  std::vector<long long> decisions;
};

TEST(PageRevival, PauseGrowsWithDeathsCloseTogetherAndGivesUpAtTheLimit) {
  const std::vector<Case> cases = {
      {"one death", {0ms}, {500}},
      {"two a tenth of a second apart", {0ms, 100ms}, {500, 1000}},
      {"a storm",
       {0ms, 600ms, 1700ms, 3800ms, 7900ms, 8500ms, 20s},
       {500, 1000, 2000, 4000, -1, -1, -1}},
      {"deaths far apart always pause the least",
       {0ms, 60s, 120s, 180s, 240s, 300s},
       {500, 500, 500, 500, 500, 500}},
      {"a death a minute old no longer counts", {0ms, 30s, 60s}, {500, 1000, 1000}},
      {"the limit within one minute", {0ms, 15s, 30s, 45s, 59999ms}, {500, 1000, 2000, 4000, -1}},
      {"one too slow for the limit", {0ms, 15s, 30s, 45s, 60s}, {500, 1000, 2000, 4000, 4000}},
      {"given up for good", {0ms, 1s, 2s, 3s, 4s, 1h}, {500, 1000, 2000, 4000, -1, -1}},
  };
  // Starting 1000 hours past the clock's epoch keeps every time positive. Each case gets a fresh
  // PageRevival, so no deaths carry over between cases.
  const auto start = PageRevival::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    PageRevival revival;
    std::vector<long long> got;
    for (auto at : c.deaths) got.push_back(spelled(revival.died(start + at)));
    EXPECT_EQ(got, c.decisions) << c.name;
    EXPECT_EQ(revival.given_up(), c.decisions.back() == -1) << c.name;
  }
}

}  // namespace

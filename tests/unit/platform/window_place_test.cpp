/*
 * Tests fit_in_work_area. It moves a window's outer rectangle just far enough to lie inside a
 * monitor's work area, and shrinks it to the area when it is larger, but not below the given
 * minimum size. When the area is itself below that minimum, the window is pinned to the area's top
 * or left edge at the minimum size, which keeps its title bar in sight.
 */
#include "platform/window_place.hpp"

#include <gtest/gtest.h>

namespace {

using platform::fit_in_work_area;
using platform::ScreenRect;

// The main window's smallest outer size: its 860 x 560 content under a frame of 2 pixels on
// each side and a 26-pixel title bar.
constexpr int kMinWidth = 864;
constexpr int kMinHeight = 588;

TEST(WindowPlace, KeepsTheWindowWhollyInsideTheWorkArea) {
  const ScreenRect full_hd{0, 0, 1920, 1080};
  const ScreenRect small{0, 0, 1280, 720};
  const ScreenRect panel_on_top{0, 30, 1280, 690};
  const ScreenRect second_monitor{1920, 0, 1280, 1024};
  struct Case {
    const char* what;
    ScreenRect outer;
    ScreenRect area;
    ScreenRect expected;
  };
  // An overflowing window moves back only as far as needed. At (1800, 900), 904 x 626 on 1280 x
  // 720 becomes x = 1280 - 904 = 376 and y = 720 - 626 = 94. On the second monitor, x = 1920 +
  // 1280 - 904 = 2296 and y = 1024 - 626 = 398.
  const Case cases[] = {
      {"fits: stays exactly where it was", {240, 130, 904, 626}, full_hd, {240, 130, 904, 626}},
      {"fills the area exactly", {0, 30, 1280, 690}, panel_on_top, {0, 30, 1280, 690}},
      {"left near the corner of a larger screen",
       {1800, 900, 904, 626},
       small,
       {376, 94, 904, 626}},
      {"off the left and top edges", {-500, -200, 904, 626}, small, {0, 0, 904, 626}},
      {"under a panel", {100, 0, 904, 626}, panel_on_top, {100, 30, 904, 626}},
      {"larger than the area: shrunk to it", {0, 0, 1920, 1061}, small, {0, 0, 1280, 720}},
      {"too wide only", {500, 40, 1600, 600}, small, {0, 40, 1280, 600}},
      {"on a monitor right of the first",
       {3000, 900, 904, 626},
       second_monitor,
       {2296, 398, 904, 626}},
      {"on the first monitor, seen from the second",
       {100, 100, 904, 626},
       second_monitor,
       {1920, 100, 904, 626}},
      // A window smaller than its minimum (not resizable) is never made larger.
      {"smaller than the minimum", {1900, 1000, 400, 300}, small, {880, 420, 400, 300}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_in_work_area(c.outer, c.area, kMinWidth, kMinHeight), c.expected) << c.what;
}

TEST(WindowPlace, AnAreaBelowTheMinimumKeepsTheTitleBarInSight) {
  struct Case {
    const char* what;
    ScreenRect outer;
    ScreenRect area;
    ScreenRect expected;
  };
  // If the area is narrower than 864, the window becomes 864 wide at the area's left edge. If it
  // is lower than 588, the window becomes 588 high at its top. The other dimension is fitted as
  // usual, so "narrow only" keeps y 300 and height 626.
  const Case cases[] = {
      {"both ways", {300, 300, 904, 626}, {0, 0, 800, 500}, {0, 0, kMinWidth, kMinHeight}},
      {"narrow only", {300, 300, 904, 626}, {0, 0, 800, 1000}, {0, 300, kMinWidth, 626}},
      {"low only, under a panel",
       {300, 300, 904, 626},
       {0, 24, 1280, 500},
       {300, 24, 904, kMinHeight}},
      {"an empty area", {300, 300, 904, 626}, {50, 60, 0, 0}, {50, 60, kMinWidth, kMinHeight}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_in_work_area(c.outer, c.area, kMinWidth, kMinHeight), c.expected) << c.what;
}

}  // namespace

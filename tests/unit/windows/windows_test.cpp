/*
 * Tests where and how the app's windows are shown, using a fake app whose shell records each
 * window call as a line of text and keeps the state that call leaves behind. Windows are first
 * created hidden on the main thread; the tests then check the exact order of calls and that no
 * shell call came from another thread.
 */
#include "windows/windows.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "rt/main_thread.hpp"

namespace {

using fakes::PageEventRecord;
using Calls = std::vector<std::string>;

// Full HD: (1920 − 320) / 2 = 800 across and 1080 − 76 − 96 = 908 down, leaving 96 below; at scale
// 2 or 1.5 the physical sizes reduce to the same 800, 908, and the monitor's origin is added, as
// in 1920 + 1120 = 3040 or −1080 + 908 = −172.
TEST(OverlayPosition, BottomCentreOfItsMonitor) {
  struct Case {
    const char* name;
    platform::Monitor monitor;
    platform::PhysicalSize outer;
    windows::Position expected;
  };
  const Case cases[] = {
      {"full HD at the origin", {0, 0, 1920, 1080, 1.0}, {320, 76}, {800, 908}},
      {"4K at scale 2", {0, 0, 3840, 2160, 2.0}, {640, 152}, {800, 908}},
      {"second monitor to the right", {1920, 0, 2560, 1440, 1.0}, {320, 76}, {3040, 1268}},
      {"monitor above another", {0, -1080, 1920, 1080, 1.0}, {320, 76}, {800, -172}},
      {"fractional scale", {0, 0, 2880, 1800, 1.5}, {480, 114}, {800, 1028}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows::overlay_position(c.monitor, c.outer), c.expected) << c.name;
}

class WindowsTest : public ::testing::Test {
 protected:
  // Creates windows as setup does: on the main thread, hidden.
  void create(std::initializer_list<const char*> labels) {
    for (const char* label : labels) {
      // run_on_main yields an outer result for the trip to the main thread that wraps the inner
      // result of the creation, so both must hold; the call log is then cleared so that each test
      // sees only its own calls.
      auto made = rt::run_on_main(t.main, [&] { return t.shell.create_window({.label = label}); });
      ASSERT_TRUE(made.has_value() && made->has_value()) << label;
    }
    t.shell.calls.clear();
  }

  fakes::TestApp t;
};

TEST_F(WindowsTest, ShowOverlayMovesThenShows) {
  create({"main", "overlay"});
  t.shell.monitor = platform::Monitor{1920, 0, 2560, 1440, 1.0};
  t.shell.outer = platform::PhysicalSize{320, 76};
  windows::show_overlay(t.app);

  // The move comes before the show, and showing focuses nothing and leaves main hidden.
  EXPECT_EQ(t.shell.calls, (Calls{"move overlay 3040,1268", "show overlay"}));
  const auto* overlay = t.shell.window("overlay");
  EXPECT_TRUE(overlay->visible);
  EXPECT_FALSE(overlay->focused);
  EXPECT_FALSE(t.shell.window("main")->visible);
  EXPECT_EQ(t.shell.off_main_calls(), 0);
}

TEST_F(WindowsTest, ShowOverlayOnlyShowsWhenItsPlaceIsUnknown) {
  create({"overlay"});
  t.shell.monitor = std::nullopt;
  t.shell.outer = platform::PhysicalSize{320, 76};
  // Without a monitor, or later without an outer size, no place can be worked out, so only the
  // show call is made and no position is set.
  windows::show_overlay(t.app);
  EXPECT_EQ(t.shell.calls, (Calls{"show overlay"}));

  t.shell.calls.clear();
  t.shell.monitor = platform::Monitor{0, 0, 1920, 1080, 1.0};
  t.shell.outer = std::nullopt;
  windows::show_overlay(t.app);
  EXPECT_EQ(t.shell.calls, (Calls{"show overlay"}));
  EXPECT_FALSE(t.shell.window("overlay")->position.has_value());
  EXPECT_TRUE(t.shell.window("overlay")->visible);
}

TEST_F(WindowsTest, ShowMainShowsRestoresAndFocusesInThatOrder) {
  create({"main", "overlay"});
  t.shell.windows["main"].minimized = true;
  windows::show_main(t.app);

  EXPECT_EQ(t.shell.calls, (Calls{"show main", "unminimize main", "focus main"}));
  const auto* main = t.shell.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(t.shell.off_main_calls(), 0);
}

TEST_F(WindowsTest, MissingWindowsAreLeftAlone) {
  windows::show_main(t.app);
  windows::show_overlay(t.app);
  EXPECT_TRUE(t.shell.calls.empty());
}

TEST_F(WindowsTest, NavigateGoesToTheMainPageOnly) {
  create({"main", "overlay"});
  int heard = 0;
  t.events.listen("quillowind://navigate", [&](const auto&) { ++heard; });
  windows::navigate(t.app, "sign-in");
  // navigate queues its work for the main thread, so the queue is drained before checking; the
  // event reaches only the main window's page, with a JSON string payload, and the app's own
  // listener never hears it.
  ASSERT_TRUE(t.main.drain());

  const std::vector<PageEventRecord> expected = {{"main", "quillowind://navigate", R"("sign-in")"}};
  EXPECT_EQ(t.shell.page_events, expected);
  EXPECT_EQ(heard, 0);
  // The page gets it while its window is hidden; nothing is shown for it.
  EXPECT_TRUE(t.shell.calls.empty());
}

}  // namespace

#include "clipboard/clipboard.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_desktop.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Overwrites the stack below the caller with zeros, where the frames of the call that just
// returned were: a closure still pointing into them then reads null instead of stale values
// that happen to work.
[[gnu::noinline]] void clobber_the_stack() {
  volatile unsigned char scratch[64 * 1024];
  for (auto& byte : scratch) byte = 0;
  asm volatile("" : : "r"(scratch) : "memory");
}

// A write whose wait runs out while the main thread is held must never land: its caller was
// told it failed (a failed delivery puts nothing back), so a late write would replace what the
// user had on the clipboard for good. When the main thread is free again, the queued closure
// turns away on what it owns, not on the finished call's stack.
TEST(Clipboard, AWriteThatGaveUpWaitingNeverLandsOnceTheMainThreadIsFree) {
  struct Case {
    const char* name;
    std::function<Result<void>(lib::App&)> write;
  };
  const Case cases[] = {
      {"text", [](lib::App& app) { return clipboard::set_text(app, "late text", 50ms); }},
      {"image",
       [](lib::App& app) {
         return clipboard::set_image(app, Bytes{1, 2, 3}, Bytes{4, 5}, 50ms);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedUiLanguage english(false);
    fakes::TestApp t;
    auto board = std::make_shared<fakes::FakeClipboard>();
    board->put("what the user had");
    t.app.desktop.clipboard = board;

    std::promise<void> release;
    t.main.post([held = release.get_future().share()] { held.wait(); });
    auto written = c.write(t.app);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              "could not copy to the clipboard: the main thread did not answer in time");
    clobber_the_stack();

    release.set_value();
    ASSERT_TRUE(t.main.drain());
    EXPECT_EQ(board->text(), "what the user had");
    EXPECT_TRUE(board->sets().empty());
    EXPECT_FALSE(board->image());
  }
}

// Whichever way the main thread's start and the deadline fall, the answer tells what happened:
// a success means the text is on the clipboard, a time-out that the user's text is still there.
TEST(Clipboard, AWriteLandsExactlyWhenItsCallSucceeds) {
  fakes::ScopedUiLanguage english(false);
  fakes::TestApp t;
  auto board = std::make_shared<fakes::FakeClipboard>();
  t.app.desktop.clipboard = board;
  int landed = 0;
  int gave_up = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const std::string before = "user " + std::to_string(i);
    const std::string after = "dictated " + std::to_string(i);
    board->put(before);
    // Waits around the time the main thread takes to pick a closure up, so both orders occur.
    const auto written = clipboard::set_text(t.app, after, std::chrono::milliseconds(i % 2));
    ASSERT_TRUE(t.main.drain());
    ASSERT_EQ(board->text(), written ? after : before);
    (written ? landed : gave_up)++;
  }
  // Not asserted: how often each order occurs depends on the machine.
  std::printf("landed %d, gave up %d\n", landed, gave_up);
}

}  // namespace

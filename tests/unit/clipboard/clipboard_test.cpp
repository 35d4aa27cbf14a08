#include "clipboard/clipboard.hpp"

#include <chrono>
#include <cstdint>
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

// A write whose wait runs out while the main thread is held keeps its closure queued; when the
// main thread is free again, the closure runs on what it owns, not on the finished call's
// stack, and the clipboard gets what was asked for.
TEST(Clipboard, AWriteThatGaveUpWaitingRunsSafelyOnceTheMainThreadIsFree) {
  struct Case {
    const char* name;
    std::function<Result<void>(lib::App&)> write;
    std::function<bool(const fakes::FakeClipboard&)> placed;
  };
  const Case cases[] = {
      {"text", [](lib::App& app) { return clipboard::set_text(app, "late text", 50ms); },
       [](const fakes::FakeClipboard& board) { return board.text() == "late text"; }},
      {"image",
       [](lib::App& app) {
         return clipboard::set_image(app, Bytes{1, 2, 3}, Bytes{4, 5}, 50ms);
       },
       [](const fakes::FakeClipboard& board) {
         auto image = board.image();
         return image && image->png == Bytes{1, 2, 3} && image->bmp == Bytes{4, 5};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedUiLanguage english(false);
    fakes::TestApp t;
    auto board = std::make_shared<fakes::FakeClipboard>();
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
    EXPECT_TRUE(c.placed(*board));
  }
}

}  // namespace

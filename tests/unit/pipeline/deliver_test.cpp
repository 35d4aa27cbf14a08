/*
 * Tests pipeline::deliver, which puts the dictated text on the clipboard, sends Ctrl+V and may put
 * the user's earlier text back afterwards. Each case builds a fresh Desk: a test app wired to a
 * fake keyboard and a fake clipboard that record every key event, clipboard set, paste and fetch.
 * The cases cover when the earlier text is restored, how each failing step is worded, the UI
 * language of the wording, and a keystroke that misses the main thread's deadline.
 */
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/captured_log.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using platform::Key;

struct Desk {
  // Zero settle and restore delays keep the cases quick; fetch_grace bounds the wait after the
  // keystroke for the target to fetch, and main_wait bounds the wait for the main thread.
  Desk() {
    keyboard.install(t.app);
    auto& timings = t.app.pipeline.timings;
    timings.paste_settle = 0ms;
    timings.restore_delay = 0ms;
    timings.fetch_grace = 100ms;
    timings.main_wait = 1s;
  }

  // Constructed before the app, so every expected message below is in English unless a case
  // switches the language itself.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
  std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
  // The keyboard and the test hold the same clipboard, so clipboard state the test sets up is what
  // the keyboard works against.
  fakes::FakeKeyboard keyboard{clipboard};
};

TEST(Deliver, PastesThenPutsBackOnlyAPreviousText) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: an image or nothing at all
    std::string text;
    Strings sets;
    std::optional<std::string> after;
  };
  // With no text before (an image or nothing), only the dictation is set and it stays. An empty
  // dictation is still set and pasted, and "abc" is then restored.
  const Case cases[] = {
      {"text before", "abc", "Hello there.", {"Hello there.", "abc"}, "abc"},
      {"image before", std::nullopt, "Hello there.", {"Hello there."}, "Hello there."},
      {"empty dictation", "abc", "", {"", "abc"}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.clipboard->put(c.before);
    ASSERT_TRUE(pipeline::deliver(d.t.app, c.text));
    EXPECT_EQ(d.keyboard.pasted(), Strings{c.text});
    EXPECT_EQ(d.keyboard.events(), (Strings{"press Control", "click V", "release Control"}));
    EXPECT_EQ(d.clipboard->sets(), c.sets);
    EXPECT_EQ(d.clipboard->text(), c.after);
  }
}

// The old text goes back only once the target has fetched the dictated text; a fetch before
// the keystroke is not the target's but a clipboard manager's, copying the new text as soon as
// we own the clipboard. A target that never fetches (a terminal ignoring Ctrl+V) leaves the
// dictation on the clipboard, to be pasted by hand.
TEST(Deliver, PutsTheOldTextBackOnlyAfterTheTargetFetched) {
  const std::string kLeft = "no application fetched the dictated text; it stays on the clipboard";
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> fetch;  // after the keystroke; none: never
    bool manager;
    Strings pasted;
    Strings sets;
    std::string after;
    Strings logged;
  };
  const Case cases[] = {
      {"next turn", 0ms, false, {"dictated"}, {"dictated", "abc"}, "abc", {}},
      {"late", 150ms, false, {"dictated"}, {"dictated", "abc"}, "abc", {}},
      {"late behind a manager", 150ms, true, {"dictated"}, {"dictated", "abc"}, "abc", {}},
      {"never", std::nullopt, false, {}, {"dictated"}, "dictated", {kLeft}},
      {"never behind a manager", std::nullopt, true, {}, {"dictated"}, "dictated", {kLeft}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    // Widened so that a fetch 150 ms after the keystroke falls inside the grace; the "never" cases
    // then wait the whole 600 ms.
    d.t.app.pipeline.timings.fetch_grace = 600ms;
    d.clipboard->put("abc");
    d.keyboard.fetch_after(c.fetch);
    // The manager fetches about 30 ms after every set, before the keystroke. It must not count as
    // the target's fetch: with it but no real fetch, "dictated" stays on the clipboard.
    if (c.manager) {
      // It takes the text a moment after the ownership change, while delivery settles.
      d.clipboard->on_set = [&main = d.t.main, board = d.clipboard](const std::string&) {
        main.post([board] {
          std::this_thread::sleep_for(30ms);
          (void)board->fetch();
        });
      };
    }
    // Collects the pipeline's log messages for this case only; a restored run must log nothing.
    fakes::CapturedLog log("quillowind_lib::pipeline");
    ASSERT_TRUE(pipeline::deliver(d.t.app, "dictated"));
    EXPECT_EQ(d.keyboard.pasted(), c.pasted);
    EXPECT_EQ(d.clipboard->sets(), c.sets);
    EXPECT_EQ(d.clipboard->text(), c.after);
    EXPECT_EQ(log.messages(), c.logged);
  }
}

TEST(Deliver, FailuresNameTheirStepAndLeaveTheTextOnTheClipboard) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> arrange;
    std::string error;
    Strings events;
  };
  const Case cases[] = {
      {"clipboard refuses",
       [](Desk& d) { d.clipboard->fail_next_sets(1, "held by another program"); },
       "could not copy to the clipboard: held by another program",
       {}},
      {"no key sender", [](Desk& d) { d.keyboard.fail_start("no XTEST"); }, "no XTEST", {}},
      {"control press",
       [](Desk& d) { d.keyboard.fail(Key::Control, "press", "refused"); },
       "could not press the modifier key: refused",
       {"press Control"}},
      {"click before release",
       [](Desk& d) {
         // Both the click and the release fail. The error names the click, the first failure, yet
         // the events show the release was still sent.
         d.keyboard.fail(Key::V, "click", "no v");
         d.keyboard.fail(Key::Control, "release", "stuck");
       },
       "could not send the keystroke: no v",
       {"press Control", "click V", "release Control"}},
      {"release",
       [](Desk& d) { d.keyboard.fail(Key::Control, "release", "stuck"); },
       "could not release the modifier key: stuck",
       {"press Control", "click V", "release Control"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.clipboard->put("abc");
    c.arrange(d);
    auto delivered = pipeline::deliver(d.t.app, "dictated");
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().kind(), AppError::Kind::Output);
    EXPECT_EQ(delivered.error().display(), c.error);
    EXPECT_EQ(d.keyboard.events(), c.events);
    // Never restored after a failure: the user can still paste the text by hand.
    if (c.name != std::string("clipboard refuses")) {
      EXPECT_EQ(d.clipboard->text(), "dictated");
    }
  }
}

TEST(Deliver, TheClipboardFailureIsWordedInTheUiLanguage) {
  Desk d;
  fakes::ScopedUiLanguage chinese(true);
  d.clipboard->fail_next_sets(1, "busy");
  EXPECT_EQ(pipeline::deliver(d.t.app, "x").error().display(), "无法复制到剪贴板：busy");
}

TEST(Deliver, AKeystrokeThatMissedItsDeadlineNeverPastesLater) {
  Desk d;
  // A short deadline lets the blocked main thread make delivery give up within the test.
  d.t.app.pipeline.timings.main_wait = 150ms;
  d.clipboard->put("abc");
  // The main thread gets stuck right after placing the dictated text, before the keystroke.
  std::promise<void> unblock;
  auto blocked = unblock.get_future().share();
  d.clipboard->on_set = [&](const std::string& text) {
    // Only the set of the dictated text queues the blocking task, so the main thread stalls just
    // before the keystroke would be posted.
    if (text == "dictated") d.t.main.post([blocked] { blocked.wait(); });
  };
  auto delivered = pipeline::deliver(d.t.app, "dictated");
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error().display(), "the main thread did not answer in time");
  unblock.set_value();
  // Running the queued work after the deadline must send no key and paste nothing; the dictation
  // stays on the clipboard.
  ASSERT_TRUE(d.t.main.drain());
  EXPECT_TRUE(d.keyboard.events().empty());
  EXPECT_TRUE(d.keyboard.pasted().empty());
  EXPECT_EQ(d.clipboard->text(), "dictated");
}

}  // namespace

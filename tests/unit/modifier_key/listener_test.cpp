/*
 * Feeds scripted key, click and window-key events into a modifier_key::Listener built on a
 * FakeKeySource, then checks which effects it decides on, how many masking keys the source
 * injects, and how it recovers when the source stops. Effects go to a Recorder that logs each
 * decision as a string and holds a fake clock. Timers the listener asks for sit in a multimap and
 * fire only when a test advances time, so hold thresholds and retry waits are exact. Rig binds the
 * Recorder and starts the listener before any step. The retry tests also read log lines through
 * CapturedLog and count source starts per simulated second.
 */
#include "modifier_key/listener.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/captured_log.hpp"
#include "fakes/fake_key_source.hpp"

namespace {

using namespace std::chrono_literals;
using modifier_key::ModifierKey;
using platform::RawInput;
using Strings = std::vector<std::string>;

// Key codes as the test keyboard lays them out.
constexpr std::uint32_t kRightControl = 105, kRightAlt = 108, kLeftControl = 37, kC = 54,
                        kMask = 248;
// The codes the fake source reports for right Control, right Alt and the masking key; left Control
// and C are outside this set and reach the listener as other keys.
const platform::KeyCodes kCodes{kRightControl, kRightAlt, kMask};

// The listener's decisions, and a clock that only moves when the test says so.
class Recorder final : public modifier_key::Effects {
 public:
  void tap() override { seen.push_back("tap"); }
  void hold() override { seen.push_back("hold"); }
  void release() override { seen.push_back("release"); }
  void captured(ModifierKey key) override {
    seen.push_back("captured " + std::string(modifier_key::name_of(key)));
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // Timers are only stored here; nothing runs until advance moves the clock past their due time.
    timers.emplace(now + delay, std::move(fn));
  }

  // Runs due timers in time order, with equal times in the order they were added. Each node is
  // extracted before its callback runs, so a callback that schedules another timer cannot
  // invalidate the loop. now is set to each timer's time first, so a timer scheduled from inside a
  // callback is due relative to that time and still fires within the same advance if it lands
  // before until.
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    while (!timers.empty() && timers.begin()->first <= until) {
      auto node = timers.extract(timers.begin());
      now = node.key();
      node.mapped()();
    }
    // The clock ends at until even when no timer fired, so later delays count from there.
    now = until;
  }

  Strings seen;
  std::chrono::milliseconds now{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers;
};

struct Rig {
  // Binding before start means every event fed afterwards reaches the Recorder.
  Rig() {
    listener->bind(effects);
    EXPECT_TRUE(listener->start());
  }

  // One step of a script: "down RCTL", "up C", "xtest-down C" (a key another program
  // injects), "click", "wait 150", "window-down KeyA" (the page forwards a key).
  void step(const std::string& text) {
    std::istringstream in(text);
    std::string verb, what;
    in >> verb >> what;
    // wait moves only the fake clock; no real time passes.
    if (verb == "wait") return effects->advance(std::chrono::milliseconds(std::stoi(what)));
    if (verb == "click") {
      // A button press carries code 0 and is never injected.
      source->feed({RawInput::Kind::ButtonDown, 0, false});
      return;
    }
    if (verb == "window-down" || verb == "window-up") {
      // A window event carries the page's key name, not a code. Names are matched as given, so the
      // "window code in another case" case expects a lowercase name not to count as the key.
      listener->on_window_key(what, verb == "window-down");
      source->flush();
      return;
    }
    const std::map<std::string, std::uint32_t> codes = {{"RCTL", kRightControl},
                                                        {"RALT", kRightAlt},
                                                        {"LCTL", kLeftControl},
                                                        {"C", kC},
                                                        {"MASK", kMask}};
    const bool injected = verb.starts_with("xtest-");
    // Strips the six-character "xtest-" prefix; the event is then fed marked as injected by
    // another program.
    if (injected) verb = verb.substr(6);
    ASSERT_TRUE(verb == "down" || verb == "up") << text;
    ASSERT_TRUE(codes.contains(what)) << text;
    // feed must succeed here; the test for a start before the retry is due calls source->feed
    // directly because it expects feed to fail once the source has ended.
    ASSERT_TRUE(source->feed({verb == "down" ? RawInput::Kind::KeyDown : RawInput::Kind::KeyUp,
                              codes.at(what), injected}));
  }

  std::shared_ptr<fakes::FakeKeySource> source = std::make_shared<fakes::FakeKeySource>(kCodes);
  std::shared_ptr<modifier_key::Listener> listener =
      std::make_shared<modifier_key::Listener>(source);
  std::shared_ptr<Recorder> effects = std::make_shared<Recorder>();
};

// The cause the fake source reports when its thread ends; the retry tests expect it quoted in the
// listener's log line.
constexpr char kEnded[] = "waiting for the X server failed";

struct Case {
  std::string name;
  ModifierKey key;
  bool hold;
  bool capturing;
  Strings script;
  Strings effects;
  // How many masking keys the source is expected to have injected. In the table each source
  // key-down of right Alt counts, repeats included, while the window's copies add none and right
  // Ctrl never masks.
  int masks = 0;
};

TEST(SingleKeyListener, PressSequences) {
  // Short names keep the table readable: the configured key, or None for no single key.
  const auto RC = ModifierKey::ControlRight, RA = ModifierKey::AltRight, NO = ModifierKey::None;
  const std::vector<Case> cases = {
      // Toggle mode: a clean tap of any length toggles.
      {"tap", RC, false, false, {"down RCTL", "up RCTL"}, {"tap"}},
      {"two taps",
       RC,
       false,
       false,
       {"down RCTL", "up RCTL", "down RCTL", "up RCTL"},
       {"tap", "tap"}},
      {"a long clean tap", RC, false, false, {"down RCTL", "wait 3000", "up RCTL"}, {"tap"}},
      {"repeats are one press",
       RC,
       false,
       false,
       {"down RCTL", "down RCTL", "down RCTL", "up RCTL"},
       {"tap"}},
      {"right Ctrl + C", RC, false, false, {"down RCTL", "down C", "up C", "up RCTL"}, {}},
      {"a click while held", RC, false, false, {"down RCTL", "click", "up RCTL"}, {}},
      {"left Ctrl during the press",
       RC,
       false,
       false,
       {"down RCTL", "down LCTL", "up LCTL", "up RCTL"},
       {}},
      {"right Alt during a right Ctrl press",
       RC,
       false,
       false,
       {"down RCTL", "down RALT", "up RALT", "up RCTL"},
       {}},
      {"left Ctrl alone is not the key", RC, false, false, {"down LCTL", "up LCTL"}, {}},
      {"the other single key", RA, false, false, {"down RCTL", "up RCTL"}, {}},
      {"no key configured", NO, false, false, {"down RCTL", "up RCTL"}, {}},
      {"a release with nothing pressed", RC, false, false, {"up RCTL", "up RCTL"}, {}},
      {"a click before the press does not count",
       RC,
       false,
       false,
       {"click", "down C", "up C", "down RCTL", "up RCTL"},
       {"tap"}},
      // Hold mode: the threshold is 200 ms.
      {"a 150 ms hold", RC, true, false, {"down RCTL", "wait 150", "up RCTL"}, {}},
      {"a 250 ms hold", RC, true, false, {"down RCTL", "wait 250", "up RCTL"}, {"hold", "release"}},
      {"another key within 200 ms",
       RC,
       true,
       false,
       {"down RCTL", "wait 100", "down C", "up C", "wait 200", "up RCTL"},
       {}},
      {"a click within 200 ms", RC, true, false, {"down RCTL", "click", "wait 300", "up RCTL"}, {}},
      {"other keys after the hold began",
       RC,
       true,
       false,
       {"down RCTL", "wait 250", "down C", "up C", "up RCTL"},
       {"hold", "release"}},
      {"an earlier press's timer",
       RC,
       true,
       false,
       {"down RCTL", "wait 100", "up RCTL", "down RCTL", "wait 150", "up RCTL"},
       {}},
      {"the other key held", RA, true, false, {"down RCTL", "wait 300", "up RCTL"}, {}},
      // Capture mode reports single presses and acts on none.
      {"capture right Ctrl", NO, false, true, {"down RCTL", "up RCTL"}, {"captured ControlRight"}},
      {"capture with right Ctrl configured",
       RC,
       false,
       true,
       {"down RCTL", "up RCTL"},
       {"captured ControlRight"}},
      {"capture while holding",
       RC,
       true,
       true,
       {"down RCTL", "wait 300", "up RCTL"},
       {"captured ControlRight"}},
      {"capture right Ctrl + K", NO, false, true, {"down RCTL", "down C", "up C", "up RCTL"}, {}},
      {"capture right Alt", NO, false, true, {"down RALT", "up RALT"}, {"captured AltRight"}, 1},
      // The masking key: ours is ignored, the same code from a keyboard or any key another
      // program injects still counts.
      {"right Alt configured", RA, false, false, {"down RALT", "down RALT", "up RALT"}, {"tap"}, 2},
      {"no mask for right Ctrl", RC, false, false, {"down RALT", "up RALT"}, {}},
      {"our masking key",
       RC,
       false,
       false,
       {"down RCTL", "xtest-down MASK", "xtest-up MASK", "up RCTL"},
       {"tap"}},
      {"the masking code typed on a keyboard",
       RC,
       false,
       false,
       {"down RCTL", "down MASK", "up MASK", "up RCTL"},
       {}},
      {"a foreign injected key",
       RC,
       false,
       false,
       {"down RCTL", "xtest-down C", "xtest-up C", "up RCTL"},
       {}},
      {"a foreign injected right Ctrl",
       RC,
       false,
       false,
       {"xtest-down RCTL", "xtest-up RCTL"},
       {"tap"}},
      // The main window's own key events.
      {"window tap",
       RC,
       false,
       false,
       {"window-down ControlRight", "window-up ControlRight"},
       {"tap"}},
      {"window and source report the same press",
       RC,
       false,
       false,
       {"down RCTL", "window-down ControlRight", "up RCTL", "window-up ControlRight"},
       {"tap"}},
      {"window key during a press",
       RC,
       false,
       false,
       {"down RCTL", "window-down KeyA", "up RCTL"},
       {}},
      {"window key with nothing pressed",
       RC,
       false,
       false,
       {"window-down KeyA", "window-up KeyA", "down RCTL", "up RCTL"},
       {"tap"}},
      {"window code in another case",
       RC,
       false,
       false,
       {"down RCTL", "window-down controlright", "up RCTL"},
       {}},
      {"window right Alt with right Alt configured",
       RA,
       false,
       false,
       {"window-down AltRight", "window-up AltRight"},
       {"tap"},
       1},
      // One press reported by both paths acts once, in whatever order the copies come.
      {"the window's copy after the release",
       RC,
       false,
       false,
       {"down RCTL", "up RCTL", "window-down ControlRight", "window-up ControlRight"},
       {"tap"}},
      {"the window's copy before the source's",
       RC,
       false,
       false,
       {"window-down ControlRight", "window-up ControlRight", "down RCTL", "up RCTL"},
       {"tap"}},
      {"the window's press inside the source's",
       RC,
       false,
       false,
       {"down RCTL", "window-down ControlRight", "window-up ControlRight", "up RCTL"},
       {"tap"}},
      {"the source's press inside the window's",
       RC,
       false,
       false,
       {"window-down ControlRight", "down RCTL", "up RCTL", "window-up ControlRight"},
       {"tap"}},
      {"the window's copies a whole tap behind",
       RC,
       false,
       false,
       {"down RCTL", "up RCTL", "down RCTL", "window-down ControlRight", "up RCTL",
        "window-up ControlRight", "window-down ControlRight", "window-up ControlRight"},
       {"tap", "tap"}},
      {"a press the window did not see, then one it saw",
       RC,
       false,
       false,
       {"down RCTL", "up RCTL", "wait 1100", "window-down ControlRight", "down RCTL",
        "window-up ControlRight", "up RCTL"},
       {"tap", "tap"}},
      {"a hold with the window's copy late",
       RC,
       true,
       false,
       {"down RCTL", "wait 250", "up RCTL", "window-down ControlRight", "wait 250",
        "window-up ControlRight"},
       {"hold", "release"}},
      {"the window's copy of a capture",
       NO,
       false,
       true,
       {"down RCTL", "up RCTL", "window-down ControlRight", "window-up ControlRight"},
       {"captured ControlRight"}},
      {"right Alt's copies mask once",
       RA,
       false,
       false,
       {"down RALT", "up RALT", "window-down AltRight", "window-up AltRight"},
       {"tap"},
       1},
      {"the source's repeats before the window's copy",
       RA,
       false,
       false,
       {"down RALT", "down RALT", "down RALT", "window-down AltRight", "up RALT",
        "window-up AltRight"},
       {"tap"},
       3},
      // The masking key reaches the focused window, which names it "Unidentified".
      {"our masking key through the window, tapped",
       RA,
       false,
       false,
       {"down RALT", "window-down AltRight", "window-down Unidentified", "up RALT",
        "window-up AltRight"},
       {"tap"},
       1},
      {"our masking key through the window, held",
       RA,
       true,
       false,
       {"down RALT", "window-down AltRight", "window-down Unidentified", "wait 250", "up RALT",
        "window-up AltRight"},
       {"hold", "release"},
       1},
  };
  // Each case gets a fresh Rig, so no pressed state or timer carries over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // configure comes before begin_capture: the later test shows configure also ends a capture.
    rig.listener->configure(c.key, c.hold);
    if (c.capturing) rig.listener->begin_capture();
    for (const auto& s : c.script) rig.step(s);
    // Runs any timer still pending, such as a hold threshold, so a late effect shows up before the
    // comparison.
    rig.effects->advance(1000ms);
    EXPECT_EQ(rig.effects->seen, c.effects);
    EXPECT_EQ(rig.source->masks(), c.masks);
    // Every script ends with its keys released, so the listener must be back at Idle whatever it
    // decided.
    EXPECT_EQ(rig.listener->phase(), modifier_key::PressPhase::Idle);
  }
}

// Without the source nothing injects a masking key, and nothing else hears the window's keys.
TEST(SingleKeyListener, WithoutTheSourceEveryWindowKeyCounts) {
  Rig rig;
  rig.listener->configure(ModifierKey::AltRight, false);
  // Once the source has ended, the window's events are the only input. The "Unidentified" key in
  // between must then count as another key and spoil the first press, leaving one tap from the
  // second.
  ASSERT_TRUE(rig.source->end(kEnded));
  for (const char* step : {"window-down AltRight", "window-down Unidentified", "window-up AltRight",
                           "window-down AltRight", "window-up AltRight"})
    rig.step(step);
  EXPECT_EQ(rig.effects->seen, Strings{"tap"});
}

TEST(SingleKeyListener, HoldStartsOnTheTimerNotOnTheRelease) {
  Rig rig;
  rig.listener->configure(ModifierKey::ControlRight, true);
  rig.step("down RCTL");
  // 199 ms is one short of the 200 ms threshold, so nothing has happened yet; the next millisecond
  // fires the timer.
  rig.step("wait 199");
  EXPECT_EQ(rig.effects->seen, Strings{});
  rig.step("wait 1");
  EXPECT_EQ(rig.effects->seen, Strings{"hold"});
  // The hold effect comes from the timer while the key is still down, and the release effect from
  // the key-up.
  EXPECT_EQ(rig.listener->phase(), modifier_key::PressPhase::Holding);
  rig.step("up RCTL");
  EXPECT_EQ(rig.effects->seen, (Strings{"hold", "release"}));
}

TEST(SingleKeyListener, ConfigureLeavesCaptureModeAndCaptureKeepsTheKey) {
  Rig rig;
  rig.listener->configure(ModifierKey::AltRight, true);
  rig.listener->begin_capture();
  EXPECT_EQ(rig.listener->config(),
            (modifier_key::SingleKeyConfig{ModifierKey::AltRight, true, true}));
  rig.listener->configure(ModifierKey::None, false);
  EXPECT_EQ(rig.listener->config(),
            (modifier_key::SingleKeyConfig{ModifierKey::None, false, false}));
}

TEST(SingleKeyListener, StartsOnceAndTriesAgainAfterAFailure) {
  auto source = std::make_shared<fakes::FakeKeySource>(kCodes);
  auto listener = std::make_shared<modifier_key::Listener>(source);
  fakes::CapturedLog log("quillowind_lib::modifier_key");
  // The first start fails, is logged as a retry, and leaves the listener not running.
  source->fail_starts("no display");
  EXPECT_FALSE(listener->start());
  EXPECT_EQ(log.messages().back(),
            "single-key shortcuts could not start listening; will try again");
  source->fail_starts(std::nullopt);
  EXPECT_TRUE(listener->start());
  // Once running, a second start does not start the source again, so two starts are counted in
  // all.
  EXPECT_TRUE(listener->start());
  EXPECT_EQ(source->starts(), 2);
}

TEST(SingleKeyListener, WithoutASourceStartingFailsEveryTime) {
  auto listener = std::make_shared<modifier_key::Listener>(nullptr);
  fakes::CapturedLog log("quillowind_lib::modifier_key");
  EXPECT_FALSE(listener->start());
  EXPECT_FALSE(listener->start());
  int warnings = 0;
  for (const auto& r : log.records()) warnings += r.level == spdlog::level::warn;
  // Without a source each start fails and logs one warning; nothing is remembered as running.
  EXPECT_EQ(warnings, 2);
}

// The source's thread can end on its own (waiting for the X server fails). The listener must
// not go on counting itself as running: single-key shortcuts would be dead without a word.

// The latest line logged, or nothing.
fakes::CapturedLog::Record last(const fakes::CapturedLog& log) {
  // A record at level off with empty text stands for "nothing logged" so tests can compare without
  // checking for empty first.
  const auto records = log.records();
  return records.empty() ? fakes::CapturedLog::Record{spdlog::level::off, ""} : records.back();
}

// The seconds, counted from now, at which the source is asked to start within `span`.
std::vector<int> start_attempts(Rig& rig, int span) {
  // Advances one simulated second at a time and notes each second in which the source's start
  // count changed. A second with two attempts would still be noted once.
  std::vector<int> at;
  int starts = rig.source->starts();
  for (int second = 1; second <= span; ++second) {
    rig.effects->advance(1s);
    if (rig.source->starts() != starts) at.push_back(second);
    starts = rig.source->starts();
  }
  return at;
}

TEST(SingleKeyListener, ASourceThatStopsIsStartedAgainAfterGrowingWaits) {
  Rig rig;
  rig.listener->configure(ModifierKey::ControlRight, false);
  fakes::CapturedLog log("quillowind_lib::modifier_key");
  // Starts keep failing, so every retry fails and the next wait grows.
  rig.source->fail_starts("no display");
  // The end is reported as an error naming the cause and the first 1 s wait.
  ASSERT_TRUE(rig.source->end(kEnded));
  EXPECT_EQ(last(log).level, spdlog::level::err);
  EXPECT_EQ(last(log).text, std::string("single-key shortcuts stopped listening: ") + kEnded +
                                "; trying again in 1 s");
  // 1 s, then doubling up to 60 s between attempts while they fail.
  EXPECT_EQ(start_attempts(rig, 200), (std::vector<int>{1, 3, 7, 15, 31, 63, 123, 183}));
  EXPECT_EQ(last(log).text,
            "single-key shortcuts still cannot listen: no display; trying again in 60 s");
  int warnings = 0;
  for (const auto& r : log.records()) warnings += r.level == spdlog::level::warn;
  // One warning for each of the eight failed attempts.
  EXPECT_EQ(warnings, 8);

  rig.source->fail_starts(std::nullopt);
  // The next attempt, 60 s after the last failure, succeeds and is logged.
  rig.effects->advance(60s);
  EXPECT_EQ(last(log).text, "single-key shortcuts listen again");
  rig.step("down RCTL");
  rig.step("up RCTL");
  EXPECT_EQ(rig.effects->seen, Strings{"tap"});
  // A source that is running again gets no further attempts.
  EXPECT_EQ(start_attempts(rig, 600), std::vector<int>{});
}

// A source that starts but soon stops again is failing too; one that keeps running for the
// longest wait has recovered.
TEST(SingleKeyListener, WaitsShrinkOnlyAfterARestartLasts) {
  Rig rig;
  rig.listener->configure(ModifierKey::ControlRight, true);
  fakes::CapturedLog log("quillowind_lib::modifier_key");
  // Ends the source and expects the logged wait, given in seconds, for the next attempt.
  const auto ended_then_waits = [&](const std::string& wait) {
    EXPECT_TRUE(rig.source->end(kEnded));
    EXPECT_EQ(last(log).text, std::string("single-key shortcuts stopped listening: ") + kEnded +
                                  "; trying again in " + wait + " s");
  };
  ended_then_waits("1");
  rig.step("wait 1000");
  EXPECT_EQ(last(log).text, "single-key shortcuts listen again");
  // The restart lasted 5 s, short of the 60 s longest wait, so the next end doubles the wait to 2.
  rig.step("wait 5000");
  ended_then_waits("2");
  rig.step("wait 2000");
  // Together with 2000 ms this makes 59 s of running after the restart, one short of 60, so the
  // wait doubles again to 4.
  rig.step("wait 59000");
  ended_then_waits("4");
  rig.step("wait 4000");
  rig.step("wait 60000");  // lasted the longest wait
  // A run of 60 s counts as recovered, so the wait falls back to 1 s.
  ended_then_waits("1");
  // The first start in Rig plus three restarts.
  EXPECT_EQ(rig.source->starts(), 4);
}

// Nobody needs the keyboard watched without a single key or a capture: no more attempts, and
// the next start (a single key chosen, a capture begun) tries again.
TEST(SingleKeyListener, StopsTryingWhenNoSingleKeyIsWanted) {
  struct Case {
    std::string name;
    std::function<void(modifier_key::Listener&)> before_end, after_end;
    std::vector<int> attempts;
  };
  // Each helper leaves the listener with no single key; capture adds a running capture, which
  // still needs the keyboard.
  const auto none = [](modifier_key::Listener& l) { l.configure(ModifierKey::None, false); };
  const auto capture = [](modifier_key::Listener& l) {
    l.configure(ModifierKey::None, false);
    l.begin_capture();
  };
  const auto nothing = [](modifier_key::Listener&) {};
  const std::vector<Case> cases = {
      {"no key when it stops", none, nothing, {}},
      {"a capture when it stops", capture, nothing, {1, 3, 7, 15, 31, 63}},
      {"the key given up while retrying",
       nothing,
       [](modifier_key::Listener& l) { l.configure(ModifierKey::None, false); },
       {1, 3}},
      {"the capture ended while retrying",
       capture,
       [](modifier_key::Listener& l) { l.configure(ModifierKey::None, false); },
       {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.listener->configure(ModifierKey::AltRight, false);
    // before_end runs before the source ends, so it decides whether retrying is wanted at all;
    // after_end runs after the first 5 simulated seconds.
    c.before_end(*rig.listener);
    rig.source->fail_starts("no display");
    ASSERT_TRUE(rig.source->end(kEnded));
    auto attempts = start_attempts(rig, 5);
    c.after_end(*rig.listener);
    // Seconds from the second span are shifted by 5 so all attempts count from the end.
    for (int second : start_attempts(rig, 100)) attempts.push_back(second + 5);
    EXPECT_EQ(attempts, c.attempts);
    // Whatever happened, the listener no longer counts as running: a start starts it.
    rig.source->fail_starts(std::nullopt);
    const int starts = rig.source->starts();
    // start must start the source again, so the listener no longer counts itself as running after
    // the end.
    EXPECT_TRUE(rig.listener->start());
    EXPECT_EQ(rig.source->starts(), starts + 1);
  }
}

// A start that comes first (a settings save) makes the pending attempt unnecessary.
TEST(SingleKeyListener, AStartBeforeTheAttemptIsDueLeavesOneRunning) {
  Rig rig;
  rig.listener->configure(ModifierKey::ControlRight, false);
  ASSERT_TRUE(rig.source->end(kEnded));
  // The ended source refuses input, so the listener hears nothing until something starts the
  // source again.
  EXPECT_FALSE(rig.source->feed({RawInput::Kind::KeyDown, kRightControl, false}));
  EXPECT_TRUE(rig.listener->start());
  EXPECT_EQ(rig.source->starts(), 2);
  // The start that came first replaced the pending attempt: no further start follows within 600 s.
  EXPECT_EQ(start_attempts(rig, 600), std::vector<int>{});
  rig.step("down RCTL");
  rig.step("up RCTL");
  EXPECT_EQ(rig.effects->seen, Strings{"tap"});
}

TEST(SingleKeyListener, UnboundListenerDecidesButDoesNothing) {
  auto source = std::make_shared<fakes::FakeKeySource>(kCodes);
  auto listener = std::make_shared<modifier_key::Listener>(source);
  ASSERT_TRUE(listener->start());
  listener->configure(ModifierKey::ControlRight, false);
  source->feed({RawInput::Kind::KeyDown, kRightControl, false});
  // Without effects the listener still tracks the press and goes back to Idle on release.
  EXPECT_EQ(listener->phase(), modifier_key::PressPhase::Pressed);
  source->feed({RawInput::Kind::KeyUp, kRightControl, false});
  EXPECT_EQ(listener->phase(), modifier_key::PressPhase::Idle);
  // Effects bound later take over; the first binding stays.
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  listener->bind(first);
  // A second bind is ignored: only the first Recorder gets the tap.
  listener->bind(second);
  source->feed({RawInput::Kind::KeyDown, kRightControl, false});
  source->feed({RawInput::Kind::KeyUp, kRightControl, false});
  EXPECT_EQ(first->seen, Strings{"tap"});
  EXPECT_EQ(second->seen, Strings{});
}

}  // namespace

// The X11 keyboard watcher against a real X server (the end-to-end tier's private Xvfb), fed
// into the single-key listener. Keys are sent with XTest from the test's own connection by
// exact key code: right and left Ctrl are different keys here. Skipped without a display.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modifier_key/listener.hpp"
#include "platform/modifier_listener.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's None would replace the enumerators of that name.
#undef None

namespace {

using namespace std::chrono_literals;
using modifier_key::ModifierKey;
using platform::RawInput;
using Strings = std::vector<std::string>;

// What the listener decided, with real time for its hold timer.
class Recorder final : public modifier_key::Effects {
 public:
  void tap() override { note("tap"); }
  void hold() override { note("hold"); }
  void release() override { note("release"); }
  void captured(ModifierKey key) override {
    note("captured " + std::string(modifier_key::name_of(key)));
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  }

  // Waits until at least `count` decisions came, then a little longer for any that should not.
  Strings after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    changed_.wait_for(lock, 300ms, [&] { return seen_.size() > count; });
    return std::exchange(seen_, {});
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
    changed_.notify_all();
  }
  std::mutex mutex_;  // guards seen_
  std::condition_variable changed_;
  Strings seen_;
};

// Passes everything on and keeps a copy of what the watcher reported.
class Tap final : public platform::ModifierListener {
 public:
  explicit Tap(std::shared_ptr<platform::ModifierListener> inner) : inner_(std::move(inner)) {}
  ~Tap() override { inner_.reset(); }
  Result<void> start(InputHandler on_input, LayoutHandler on_layout, EndHandler on_end) override {
    return inner_->start(
        [this, on_input](const RawInput& input) {
          {
            std::lock_guard lock(mutex_);
            inputs_.push_back(input);
          }
          on_input(input);
        },
        [this, on_layout](const platform::KeyCodes& codes) {
          {
            std::lock_guard lock(mutex_);
            codes_ = codes;
          }
          on_layout(codes);
        },
        std::move(on_end));
  }
  void send_mask() override { inner_->send_mask(); }

  std::vector<RawInput> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  platform::KeyCodes codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;  // guards inputs_ and codes_
  std::vector<RawInput> inputs_;
  platform::KeyCodes codes_;
  // Last, so that its thread has stopped before the records above go away.
  std::shared_ptr<platform::ModifierListener> inner_;
};

class ModifierListenerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto made = platform::make_modifier_listener();
    ASSERT_TRUE(made) << made.error().display();
    tap = std::make_shared<Tap>(*made);
    listener = std::make_shared<modifier_key::Listener>(tap);
    listener->bind(effects);
    ASSERT_TRUE(listener->start());
  }
  void TearDown() override {
    listener.reset();
    tap.reset();
    if (display) XCloseDisplay(display);
  }

  KeyCode code(KeySym sym) { return XKeysymToKeycode(display, sym); }
  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
  }
  void press_and_release(KeyCode code) {
    key(code, true);
    key(code, false);
  }
  void click(unsigned button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
  }

  Display* display = nullptr;
  std::shared_ptr<Recorder> effects = std::make_shared<Recorder>();
  std::shared_ptr<Tap> tap;
  std::shared_ptr<modifier_key::Listener> listener;
};

TEST_F(ModifierListenerX11, KnowsTheRightHandKeysByTheirNames) {
  const auto codes = tap->codes();
  EXPECT_EQ(codes.right_control, code(XK_Control_R));
  EXPECT_NE(codes.right_alt, 0u);
  EXPECT_NE(codes.right_control, code(XK_Control_L));
  ASSERT_NE(codes.mask, 0u);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(codes.mask), 1, &per);
  for (int i = 0; i < per; ++i) EXPECT_EQ(syms[i], static_cast<KeySym>(NoSymbol));
  XFree(syms);
}

TEST_F(ModifierListenerX11, ARightControlTapCountsAndALeftOneDoesNot) {
  listener->configure(ModifierKey::ControlRight, false);
  press_and_release(code(XK_Control_R));
  EXPECT_EQ(effects->after(1), Strings{"tap"});
  press_and_release(code(XK_Control_L));
  EXPECT_EQ(effects->after(0), Strings{});
}

TEST_F(ModifierListenerX11, OtherKeysAndClicksDuringThePressCountButTheWheelDoesNot) {
  listener->configure(ModifierKey::ControlRight, false);
  key(code(XK_Control_R), true);
  press_and_release(code(XK_c));
  key(code(XK_Control_R), false);
  key(code(XK_Control_R), true);
  click(1);
  key(code(XK_Control_R), false);
  EXPECT_EQ(effects->after(0), Strings{});
  key(code(XK_Control_R), true);
  click(4);
  click(5);
  key(code(XK_Control_R), false);
  EXPECT_EQ(effects->after(1), Strings{"tap"});
}

TEST_F(ModifierListenerX11, AHoldStartsAfterTheThresholdAndEndsOnRelease) {
  listener->configure(ModifierKey::ControlRight, true);
  key(code(XK_Control_R), true);
  std::this_thread::sleep_for(400ms);
  key(code(XK_Control_R), false);
  EXPECT_EQ(effects->after(2), (Strings{"hold", "release"}));
}

// Capturing right Alt sends the masking key between its press and release; the watcher sees
// that key come back from the synthesized-input device and the listener ignores it, so the
// press is still a single key.
TEST_F(ModifierListenerX11, OurMaskingKeyDoesNotSpoilACapture) {
  listener->configure(ModifierKey::None, false);
  listener->begin_capture();
  const auto right_alt = static_cast<KeyCode>(tap->codes().right_alt);
  key(right_alt, true);
  std::this_thread::sleep_for(200ms);  // the masking key goes out and comes back meanwhile
  key(right_alt, false);
  EXPECT_EQ(effects->after(1), Strings{"captured AltRight"});

  const auto mask = tap->codes().mask;
  int mask_downs = 0;
  for (const auto& input : tap->inputs())
    if (input.kind == RawInput::Kind::KeyDown && input.keycode == mask) {
      EXPECT_TRUE(input.injected);
      ++mask_downs;
    }
  EXPECT_EQ(mask_downs, 1);
}

}  // namespace

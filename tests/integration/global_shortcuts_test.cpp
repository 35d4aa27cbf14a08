// The X11 global-shortcut facility against a real X server: the private Xvfb the end-to-end
// tier starts. Keys are sent with XTest from the test's own connection, by exact key code.
// Skipped when there is no display.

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

#include "platform/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::ShortcutState;

platform::Accelerator acc(const std::string& text) {
  return platform::parse_accelerator(text).value();
}

// What the facility reported, in order.
class Reports {
 public:
  platform::GlobalShortcuts::Handler handler() {
    return [this](std::uint32_t id, ShortcutState state) {
      std::lock_guard lock(mutex_);
      seen_.push_back(entry(id, state));
      changed_.notify_all();
    };
  }
  static std::string entry(std::uint32_t id, ShortcutState state) {
    return std::to_string(id) + (state == ShortcutState::Pressed ? " pressed" : " released");
  }
  // Waits until at least `count` reports came, then a little longer for any that should not.
  std::vector<std::string> after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    changed_.wait_for(lock, 300ms, [&] { return seen_.size() > count; });
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;  // guards seen_
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// The test's own connection: another client, and the keyboard.
class Client {
 public:
  Client() : display_(XOpenDisplay(nullptr)) {}
  ~Client() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  KeyCode code(KeySym sym) const { return XKeysymToKeycode(display_, sym); }
  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void press(const std::vector<KeySym>& syms) {
    for (auto sym : syms) key(code(sym), true);
  }
  void release(const std::vector<KeySym>& syms) {
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) key(code(*it), false);
  }

 private:
  Display* display_;
};

class GlobalShortcutsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto made = platform::make_global_shortcuts(reports.handler());
    ASSERT_TRUE(made) << made.error().display();
    facility = *made;
    ASSERT_TRUE(client.display());
  }

  // Returns once the facility's thread has handled every event the server sent it before
  // this call: the first request's round trip reads them in and the same turn of the thread
  // handles them; the second request waits for the next turn.
  void wait_for_facility() {
    const auto probe = acc("Shift+F12");
    ASSERT_TRUE(facility->register_shortcut(probe));
    ASSERT_TRUE(facility->unregister(probe));
  }

  // A key code with no symbol on it, as the paste borrows one.
  KeyCode spare_keycode() const {
    Display* d = client.display();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    KeyCode spare = 0;
    for (int kc = max; kc >= min && !spare; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[(kc - min) * per + i] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(kc);
    }
    XFree(syms);
    return spare;
  }

  // The symbols on a key code, to put back after a test moved them.
  std::vector<KeySym> keysyms_of(KeyCode code) const {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(client.display(), code, 1, &per);
    std::vector<KeySym> out(syms, syms + per);
    XFree(syms);
    return out;
  }

  Reports reports;
  Client client;
  std::shared_ptr<platform::GlobalShortcuts> facility;
};

TEST_F(GlobalShortcutsX11, AHeldCombinationIsOnePressAndOneRelease) {
  const auto combo = acc("Control+Alt+Space");
  ASSERT_TRUE(facility->register_shortcut(combo));
  client.press({XK_Control_L, XK_Alt_L, XK_space});
  // Long past the server's repeat delay: the key repeats meanwhile.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(reports.after(1),
            std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed)});
  // The modifiers go first; the release still belongs to the combination.
  client.key(client.code(XK_Control_L), false);
  client.key(client.code(XK_Alt_L), false);
  client.key(client.code(XK_space), false);
  EXPECT_EQ(reports.after(2),
            (std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed),
                                      Reports::entry(combo.id(), ShortcutState::Released)}));
}

TEST_F(GlobalShortcutsX11, OtherModifiersOrTheKeyAloneAreNotTheCombination) {
  const auto combo = acc("Control+Alt+Space");
  ASSERT_TRUE(facility->register_shortcut(combo));
  client.press({XK_Control_L, XK_space});
  client.release({XK_Control_L, XK_space});
  client.press({XK_space});
  client.release({XK_space});
  EXPECT_TRUE(reports.after(0).empty());
}

TEST_F(GlobalShortcutsX11, CapsLockAndNumLockDoNotMatter) {
  const auto combo = acc("Shift+F9");
  ASSERT_TRUE(facility->register_shortcut(combo));
  for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    SCOPED_TRACE(lock == XK_Caps_Lock ? "Caps Lock" : "Num Lock");
    reports.clear();
    client.press({lock});
    client.release({lock});
    client.press({XK_Shift_L, XK_F9});
    client.release({XK_Shift_L, XK_F9});
    client.press({lock});  // and off again
    client.release({lock});
    EXPECT_EQ(reports.after(2),
              (std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed),
                                        Reports::entry(combo.id(), ShortcutState::Released)}));
  }
}

TEST_F(GlobalShortcutsX11, ACombinationAnotherClientHoldsIsAnErrorAndNothingEnds) {
  const Window root = DefaultRootWindow(client.display());
  const KeyCode k = client.code(XK_k);
  XGrabKey(client.display(), k, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(client.display(), False);

  auto taken = facility->register_shortcut(acc("Control+Shift+K"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), platform::kTakenElsewhere);
  // The facility goes on working, and kept none of the combination's grabs.
  EXPECT_TRUE(facility->register_shortcut(acc("Control+Shift+J")));
  XUngrabKey(client.display(), k, ControlMask | ShiftMask, root);
  XSync(client.display(), False);
  EXPECT_TRUE(facility->register_shortcut(acc("Control+Shift+K")));
}

TEST_F(GlobalShortcutsX11, UnregisteredCombinationsAreFreeForOthers) {
  const auto escape = acc("Escape");
  ASSERT_TRUE(facility->register_shortcut(escape));
  auto twice = facility->register_shortcut(escape);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), platform::kAlreadyRegistered);
  ASSERT_TRUE(facility->unregister(escape));
  EXPECT_FALSE(facility->unregister(escape));

  // Another client can grab it now.
  static unsigned char last_error = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    last_error = e->error_code;
    return 0;
  });
  const Window root = DefaultRootWindow(client.display());
  XGrabKey(client.display(), client.code(XK_Escape), 0, root, False, GrabModeAsync, GrabModeAsync);
  XSync(client.display(), False);
  EXPECT_EQ(last_error, 0);
  XUngrabKey(client.display(), client.code(XK_Escape), 0, root);
  XSync(client.display(), False);
  XSetErrorHandler(previous);

  ASSERT_TRUE(facility->register_shortcut(escape));
  ASSERT_TRUE(facility->register_shortcut(acc("F10")));
  ASSERT_TRUE(facility->unregister_all());
  client.press({XK_Escape});
  client.release({XK_Escape});
  client.press({XK_F10});
  client.release({XK_F10});
  EXPECT_TRUE(reports.after(0).empty());
}

// A push-to-talk hold while the grabs are made again: a settings save or a resume registers
// the combination anew, and any keymap change (the paste borrows a spare key code for "v")
// grabs everything again. The hold keeps going through each, and its release is reported
// once: as it happens, or at once when the grab comes back after the key went up.
TEST_F(GlobalShortcutsX11, AHoldOutlivesGrabbingAgain) {
  const auto combo = acc("Control+Alt+Space");
  const std::vector<std::string> press_and_release = {
      Reports::entry(combo.id(), ShortcutState::Pressed),
      Reports::entry(combo.id(), ShortcutState::Released)};
  const KeyCode spare = spare_keycode();
  ASSERT_NE(spare, 0);
  struct Path {
    std::string name;
    std::function<void()> grab_again;  // runs while the combination is held
    bool release_while_away = false;   // let go of the key before the grab comes back
  };
  const std::vector<Path> paths = {
      {"unregister, register",
       [&] {
         ASSERT_TRUE(facility->unregister(combo));
         ASSERT_TRUE(facility->register_shortcut(combo));
       }},
      {"unregister all, register",
       [&] {
         ASSERT_TRUE(facility->unregister_all());
         ASSERT_TRUE(facility->register_shortcut(combo));
       }},
      {"a keymap change",
       [&] {
         KeySym v = XK_v, none = NoSymbol;
         XChangeKeyboardMapping(client.display(), spare, 1, &v, 1);
         XChangeKeyboardMapping(client.display(), spare, 1, &none, 1);
         XSync(client.display(), False);
         wait_for_facility();
       }},
  };
  for (bool away : {false, true}) {
    for (const auto& path : paths) {
      // The keymap change grabs again within one turn of the facility's thread: there is no
      // moment without the grab to let go in.
      if (away && path.name == "a keymap change") continue;
      SCOPED_TRACE(path.name + (away ? ", released while the grab is away" : ""));
      ASSERT_TRUE(facility->register_shortcut(combo));
      reports.clear();
      client.press({XK_Control_L, XK_Alt_L, XK_space});
      ASSERT_EQ(reports.after(1).size(), 1u);
      if (away) {
        ASSERT_TRUE(facility->unregister(combo));
        client.release({XK_Control_L, XK_Alt_L, XK_space});
        wait_for_facility();
        ASSERT_TRUE(facility->register_shortcut(combo));
      } else {
        path.grab_again();
        client.press({XK_space});  // the keyboard's repeat: still the same hold
        client.release({XK_Control_L, XK_Alt_L, XK_space});
      }
      EXPECT_EQ(reports.after(2), press_and_release);
      ASSERT_TRUE(facility->unregister_all());
    }
  }
}

// A hold that is still on when the grab comes back is not cut short.
TEST_F(GlobalShortcutsX11, AKeyStillHeldAfterGrabbingAgainIsNotReleased) {
  const auto combo = acc("Control+Alt+Space");
  ASSERT_TRUE(facility->register_shortcut(combo));
  client.press({XK_Control_L, XK_Alt_L, XK_space});
  ASSERT_EQ(reports.after(1).size(), 1u);
  ASSERT_TRUE(facility->unregister_all());
  ASSERT_TRUE(facility->register_shortcut(combo));
  EXPECT_EQ(reports.after(1),
            std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed)});
  client.release({XK_Control_L, XK_Alt_L, XK_space});
  EXPECT_EQ(reports.after(2),
            (std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed),
                                      Reports::entry(combo.id(), ShortcutState::Released)}));
}

// A new combination registered while its keys are still down (the capture that recorded it
// ends on the key press): the keyboard's repeats are no press, nor is the release; the next
// press is.
TEST_F(GlobalShortcutsX11, ACombinationRegisteredWhileHeldWaitsForTheNextPress) {
  const auto combo = acc("Control+Alt+Space");
  const std::vector<std::string> press_and_release = {
      Reports::entry(combo.id(), ShortcutState::Pressed),
      Reports::entry(combo.id(), ShortcutState::Released)};
  for (bool unregistered_between : {false, true}) {
    SCOPED_TRACE(unregistered_between ? "registered, unregistered, registered" : "registered");
    reports.clear();
    client.press({XK_Control_L, XK_Alt_L, XK_space});
    wait_for_facility();
    ASSERT_TRUE(facility->register_shortcut(combo));
    if (unregistered_between) {
      ASSERT_TRUE(facility->unregister_all());
      ASSERT_TRUE(facility->register_shortcut(combo));
    }
    // Long past the server's repeat delay: the key repeats meanwhile.
    std::this_thread::sleep_for(1500ms);
    client.release({XK_Control_L, XK_Alt_L, XK_space});
    EXPECT_TRUE(reports.after(0).empty());
    client.press({XK_Control_L, XK_Alt_L, XK_space});
    client.release({XK_Control_L, XK_Alt_L, XK_space});
    EXPECT_EQ(reports.after(2), press_and_release);
    ASSERT_TRUE(facility->unregister_all());
  }
}

TEST_F(GlobalShortcutsX11, AKeyTheKeyboardLacksIsRefused) {
  Display* d = client.display();
  const KeyCode f10 = client.code(XK_F10);
  ASSERT_NE(f10, 0);
  std::vector<KeySym> old_syms = keysyms_of(f10);
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(d, f10, 1, &none, 1);
  // No waiting for the facility to hear of the change: a grab looks the key up in the
  // server's keymap of the moment.
  XSync(d, False);

  auto missing = facility->register_shortcut(acc("F10"));

  XChangeKeyboardMapping(d, f10, static_cast<int>(old_syms.size()), old_syms.data(), 1);
  XSync(d, False);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "the key is not on this keyboard");
}

TEST_F(GlobalShortcutsX11, AKeyboardChangeMovesTheGrab) {
  const auto combo = acc("Shift+F9");
  ASSERT_TRUE(facility->register_shortcut(combo));
  Display* d = client.display();
  const KeyCode old_code = client.code(XK_F9);
  // A key code with nothing on it takes over F9.
  const KeyCode spare = spare_keycode();
  ASSERT_NE(spare, 0);
  std::vector<KeySym> old_syms = keysyms_of(old_code);
  KeySym f9 = XK_F9, none = NoSymbol;
  XChangeKeyboardMapping(d, spare, 1, &f9, 1);
  XChangeKeyboardMapping(d, old_code, 1, &none, 1);
  XSync(d, False);
  wait_for_facility();

  client.key(client.code(XK_Shift_L), true);
  client.key(spare, true);
  client.key(spare, false);
  client.key(client.code(XK_Shift_L), false);
  auto seen = reports.after(2);

  XChangeKeyboardMapping(d, old_code, static_cast<int>(old_syms.size()), old_syms.data(), 1);
  XChangeKeyboardMapping(d, spare, 1, &none, 1);
  XSync(d, False);
  EXPECT_EQ(seen, (std::vector<std::string>{Reports::entry(combo.id(), ShortcutState::Pressed),
                                            Reports::entry(combo.id(), ShortcutState::Released)}));
}

}  // namespace

// The XTest key sender's paste keystroke against a real X server (the end-to-end tier's private
// Xvfb). A window of the test's own holds the focus and reads the keys the way a paste target
// does: in order, taking each keyboard-mapping change as it comes, and looking a key's symbol
// up only when it handles the key, which is after the whole keystroke here, as it may be in a
// busy application. Skipped without a display.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keys_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Strings = std::vector<std::string>;
using platform::Key;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The focused application: "+v C" is a press of the key whose symbol is "v" while Control
// (C) was down; A is Mod1 (Alt), S Shift, 4 Mod4.
class Target {
 public:
  Target() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent event;
    do XWindowEvent(d, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
  }
  ~Target() {
    if (!display_) return;
    XDestroyWindow(display_.get(), window_);
    XSync(display_.get(), False);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool ready() const { return display_ != nullptr; }

  // Every key received so far. The sender synced before this, so its keys are all queued here
  // once our own round trip returns.
  Strings keys() {
    Display* d = display_.get();
    XSync(d, False);
    Strings seen;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
      std::string entry = (event.type == KeyPress ? "+" : "-") + std::string(name ? name : "?");
      std::string mods;
      for (auto [mask, letter] : {std::pair{ControlMask, 'C'}, std::pair{Mod1Mask, 'A'},
                                  std::pair{ShiftMask, 'S'}, std::pair{Mod4Mask, '4'}})
        if (event.xkey.state & mask) mods += letter;
      if (!mods.empty()) entry += " " + mods;
      seen.push_back(std::move(entry));
    }
    return seen;
  }

 private:
  DisplayPtr display_;
  Window window_ = 0;
};

// Another client on the same display: the user's keyboard, or a tool typing through XTest.
class Client {
 public:
  Client() : display_(XOpenDisplay(nullptr)) {}
  Display* display() const { return display_.get(); }
  KeyCode code(KeySym sym) const { return XKeysymToKeycode(display_.get(), sym); }
  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime);
    XSync(display_.get(), False);
  }
  bool is_down(KeyCode code) const {
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    return keys[code / 8] & (1 << (code % 8));
  }

 private:
  DisplayPtr display_;
};

// A layout without a "v" (as a Cyrillic one): the "v" key gives "м" instead. Every key's
// symbols go back as they were when the test ends, the sender's borrowed key included.
class KeymapWithoutV {
 public:
  explicit KeymapWithoutV(Display* d) : d_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    saved_.assign(map, map + (max_ - min_ + 1) * per_);
    XFree(map);
    for (int code = min_; code <= max_; ++code) {
      const KeySym* syms = &saved_[(code - min_) * per_];
      bool has_v = false;
      for (int i = 0; i < per_; ++i) has_v |= syms[i] == XK_v || syms[i] == XK_V;
      if (!has_v) continue;
      KeySym em[2] = {XK_Cyrillic_em, XK_Cyrillic_EM};
      XChangeKeyboardMapping(d_, code, 2, em, 1);
    }
    XSync(d_, False);
  }
  ~KeymapWithoutV() {
    int per = 0;
    KeySym* now = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per);
    for (int code = min_; code <= max_; ++code) {
      KeySym* was = &saved_[(code - min_) * per_];
      bool same = per == per_;
      for (int i = 0; same && i < per_; ++i) same = now[(code - min_) * per + i] == was[i];
      if (!same) XChangeKeyboardMapping(d_, code, per_, was, 1);
    }
    XFree(now);
    XSync(d_, False);
  }
  KeymapWithoutV(const KeymapWithoutV&) = delete;
  KeymapWithoutV& operator=(const KeymapWithoutV&) = delete;

 private:
  Display* d_;
  int min_ = 0, max_ = 0, per_ = 0;
  std::vector<KeySym> saved_;
};

Result<void> paste(platform::KeySender& keys) {
  if (auto pressed = keys.press(Key::Control); !pressed) return pressed;
  auto clicked = keys.click(Key::V);
  auto released = keys.release(Key::Control);
  return clicked ? released : clicked;
}

class PasteKeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(client.display());
    ASSERT_TRUE(target.ready());
  }

  // A sender started the way the paste starts one, for one keystroke.
  void send_paste() {
    auto sender = platform::make_xtest_key_sender();
    ASSERT_TRUE(sender) << sender.error().display();
    auto sent = paste(**sender);
    ASSERT_TRUE(sent) << sent.error().display();
  }

  Client client;
  Target target;
};

TEST_F(PasteKeysX11, AModifierStillHeldIsLetGoBeforeCtrlV) {
  // The end of the shortcut that started the dictation, still held by the user.
  const KeyCode alt = client.code(XK_Alt_L);
  ASSERT_NE(alt, 0);
  client.key(alt, true);
  send_paste();
  EXPECT_EQ(target.keys(),
            (Strings{"+Alt_L", "-Alt_L A", "+Control_L", "+v C", "-v C", "-Control_L C"}));
  EXPECT_FALSE(client.is_down(alt));
  EXPECT_FALSE(client.is_down(client.code(XK_Control_L)));
  client.key(alt, false);  // the user lets go at last: nothing happens
}

TEST_F(PasteKeysX11, ALayoutWithoutVBorrowsASpareKey) {
  KeymapWithoutV layout(client.display());
  send_paste();
  EXPECT_EQ(target.keys(), (Strings{"+Control_L", "+v C", "-v C", "-Control_L C"}));
  // And again, now that the borrowed key already gives "v".
  send_paste();
  EXPECT_EQ(target.keys(), (Strings{"+Control_L", "+v C", "-v C", "-Control_L C"}));
}

TEST_F(PasteKeysX11, APlainPasteIsCtrlVAlone) {
  send_paste();
  EXPECT_EQ(target.keys(), (Strings{"+Control_L", "+v C", "-v C", "-Control_L C"}));
}

}  // namespace

#include "platform/keys_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

AppError refused(const char* what) {
  return AppError::output(std::string("the X server refused ") + what);
}

class XTestKeySender final : public KeySender {
 public:
  explicit XTestKeySender(DisplayPtr display) : display_(std::move(display)) {}

  Result<void> press(Key key) override {
    if (key == Key::Control) release_held_modifiers();
    return send(key, true);
  }
  Result<void> release(Key key) override { return send(key, false); }
  Result<void> click(Key key) override {
    if (auto down = send(key, true); !down) return down;
    return send(key, false);
  }

 private:
  Result<void> send(Key key, bool down) {
    auto code = keycode(key);
    if (!code) return std::unexpected(code.error());
    if (!XTestFakeKeyEvent(display_.get(), *code, down ? True : False, CurrentTime))
      return std::unexpected(refused("the synthesized key"));
    XSync(display_.get(), False);
    return {};
  }

  Result<KeyCode> keycode(Key key) {
    Display* d = display_.get();
    if (key == Key::Control) {
      KeyCode code = XKeysymToKeycode(d, XK_Control_L);
      if (!code) code = XKeysymToKeycode(d, XK_Control_R);
      if (!code) return std::unexpected(AppError::output("the keyboard has no Control key"));
      return code;
    }
    if (KeyCode code = XKeysymToKeycode(d, XK_v)) return code;
    if (borrowed_) return borrowed_;
    // A layout without a "v" (Cyrillic, Greek...): lend it a keycode that has no symbol. The
    // loan stands: the target looks the key's symbol up when it handles the key, which may be
    // after this sender is gone, and taking "v" back then would leave a key without a symbol.
    // The next paste finds "v" there; a change of layout replaces the mapping and ends it.
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return std::unexpected(AppError::output("could not read the keyboard mapping"));
    for (int code = max; code >= min && !borrowed_; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty &= map[(code - min) * per + i] == NoSymbol;
      if (empty) borrowed_ = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (!borrowed_) return std::unexpected(AppError::output("no free keycode for the \"v\" key"));
    KeySym v[2] = {XK_v, XK_V};
    XChangeKeyboardMapping(d, borrowed_, 2, v, 1);
    XSync(d, False);
    return borrowed_;
  }

  // A modifier the user still holds (the end of a shortcut, say) would turn Ctrl+V into
  // Ctrl+Alt+V in the target.
  void release_held_modifiers() {
    Display* d = display_.get();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    XModifierKeymap* mods = XGetModifierMapping(d);
    if (!mods) return;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
      KeyCode code = mods->modifiermap[i];
      if (code && (keys[code / 8] & (1 << (code % 8))))
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XFreeModifiermap(mods);
    XSync(d, False);
  }

  DisplayPtr display_;
  KeyCode borrowed_ = 0;
};

}  // namespace

Result<std::unique_ptr<KeySender>> make_xtest_key_sender() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(AppError::output("could not connect to the X display"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
    return std::unexpected(AppError::output("the X server has no XTEST extension"));
  return std::make_unique<XTestKeySender>(std::move(display));
}

void init_x11_threads() {
  XInitThreads();
}

}  // namespace platform

// Global shortcuts on X11: passive key grabs on the root window, made and released by one
// thread that owns its own connection, so that neither the main loop nor a worker ever touches
// that connection. A grab another client holds answers BadAccess, which the connection's error
// handler keeps for the grab that caused it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/connection_x11.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/keysyms_x11.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

auto log() {
  return logging::get("quillowind_lib::shortcuts::x11");
}

// The real modifier a virtual one sits on in the current keymap, or the usual one.
unsigned modifier_of(Display* display, KeySym keysym, unsigned usual) {
  const unsigned mask = XkbKeysymToModifiers(display, keysym);
  return mask != 0 ? mask : usual;
}

bool key_is_down(const char (&keys)[32], unsigned keycode) {
  return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// The key code that carries the keysym in the server's keymap of this moment, searched column by
// column as XKeysymToKeycode searches; 0 when none does. XKeysymToKeycode answers from Xlib's
// copy of the keymap, which only a keyboard-change event renews, and that event does not always
// reach this connection before the next registration (under XKB, at times not at all).
KeyCode current_keycode(Display* display, KeySym keysym) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return 0;
  KeyCode found = 0;
  for (int column = 0; column < per && found == 0; ++column)
    for (int code = min; code <= max && found == 0; ++code)
      if (map[(code - min) * per + column] == keysym) found = static_cast<KeyCode>(code);
  XFree(map);
  return found;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // `xi_opcode` is XInput's, or -1 when the server lacks XInput 2.
  X11GlobalShortcuts(std::unique_ptr<X11Connection> x, Handler handler, int xi_opcode)
      : x_(std::move(x)),
        display_(x_->display()),
        root_(DefaultRootWindow(display_)),
        handler_(std::move(handler)),
        xi_opcode_(xi_opcode) {
    read_modifiers();
    hear_releases();
    x_->start("qw-shortcuts", [this] { run(); });
  }

  ~X11GlobalShortcuts() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    x_->stop();
  }

  Result<void> register_shortcut(const Accelerator& accelerator) override {
    return on_thread([this, accelerator] { return grab(accelerator); });
  }

  Result<void> unregister(const Accelerator& accelerator) override {
    return on_thread([this, accelerator]() -> Result<void> {
      for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
        if (it->accelerator == accelerator) {
          ungrab(*it);
          keep_hold(*it);
          grabs_.erase(it);
          (void)x_->sync_and_take_error();
          return {};
        }
      }
      return std::unexpected(AppError::runtime("the shortcut is not registered"));
    });
  }

  Result<void> unregister_all() override {
    return on_thread([this]() -> Result<void> {
      for (const auto& g : grabs_) {
        ungrab(g);
        keep_hold(g);
      }
      grabs_.clear();
      (void)x_->sync_and_take_error();
      return {};
    });
  }

 private:
  struct Grab {
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned modifiers = 0;  // real modifier mask
    // The key code of the press not yet released (later presses are repeats), or 0. The
    // release is matched by it: a keymap change may move the combination meanwhile.
    KeyCode held = 0;
    // The key code that was already down when the grab was made, or 0: that press began
    // before the combination was ours, so its repeats are no press and its release ends none.
    KeyCode down_before = 0;
  };

  // A combination unregistered while its key was held: it may be registered again before
  // the key goes up.
  struct Hold {
    Accelerator accelerator;
    KeyCode held = 0;
  };

  // Runs fn on the facility's thread and waits for it, without a time-out.
  Result<void> on_thread(std::function<Result<void>()> fn) {
    if (x_->on_thread()) return fn();
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return std::unexpected(AppError::runtime("the global shortcuts have stopped"));
      commands_.push_back([fn = std::move(fn), done] {
        try {
          done->set_value(fn());
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
    }
    x_->wake();
    try {
      return answer.get();
    } catch (const std::exception& e) {
      return std::unexpected(AppError::runtime(e.what()));
    }
  }

  // A key pressed before its grab was made is released to the focused window, not to us,
  // unless a repeat activated the grab meanwhile; raw releases reach us either way.
  void hear_releases() {
    if (xi_opcode_ < 0) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, root_, &mask, 1);
    XFlush(display_);
  }

  void read_modifiers() {
    alt_ = modifier_of(display_, XK_Alt_L, Mod1Mask);
    super_ = modifier_of(display_, XK_Super_L, Mod4Mask);
    num_lock_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
  }

  unsigned real_modifiers(const Accelerator& a) const {
    unsigned mask = 0;
    if (a.modifiers & kAlt) mask |= alt_;
    if (a.modifiers & kControl) mask |= ControlMask;
    if (a.modifiers & kShift) mask |= ShiftMask;
    if (a.modifiers & kSuper) mask |= super_;
    return mask;
  }

  // The combination with every state of Caps Lock and Num Lock, which would otherwise make
  // the same keys a different combination.
  std::vector<unsigned> lock_variants(unsigned modifiers) const {
    std::vector<unsigned> out;
    for (unsigned extra : {0u, unsigned{LockMask}, num_lock_, num_lock_ | LockMask}) {
      const unsigned m = modifiers | extra;
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
  }

  void ungrab(const Grab& g) {
    for (unsigned m : lock_variants(g.modifiers)) XUngrabKey(display_, g.keycode, m, root_);
  }

  // Grabs every variant; on any refusal none of them is kept.
  Result<void> grab_keys(Grab& g) {
    const KeySym keysym = keysym_of(g.accelerator.key);
    g.keycode = keysym == NoSymbol ? 0 : current_keycode(display_, keysym);
    if (g.keycode == 0)
      return std::unexpected(AppError::runtime("the key is not on this keyboard"));
    g.modifiers = real_modifiers(g.accelerator);
    (void)x_->sync_and_take_error();
    for (unsigned m : lock_variants(g.modifiers))
      XGrabKey(display_, g.keycode, m, root_, False, GrabModeAsync, GrabModeAsync);
    const unsigned char error = x_->sync_and_take_error();
    if (error == Success) return {};
    ungrab(g);
    (void)x_->sync_and_take_error();
    if (error == BadAccess) return std::unexpected(AppError::runtime(kTakenElsewhere));
    return std::unexpected(
        AppError::runtime(fmt::format("the X server refused the shortcut (error {})", error)));
  }

  Result<void> grab(const Accelerator& accelerator) {
    for (const auto& g : grabs_)
      if (g.accelerator == accelerator)
        return std::unexpected(AppError::runtime(kAlreadyRegistered));
    Grab g{accelerator};
    if (auto grabbed = grab_keys(g); !grabbed) return grabbed;
    // A settings save or the end of a shortcut capture registers the same combination again
    // while it may be held down for push-to-talk.
    auto hold = std::find_if(holds_.begin(), holds_.end(),
                             [&](const Hold& h) { return h.accelerator == accelerator; });
    if (hold != holds_.end()) {
      g.held = hold->held;
      holds_.erase(hold);
    } else if (xi_opcode_ >= 0) {
      // The capture that recorded a new combination ends on its key press, and the key may
      // still be held when the combination is registered: its first repeat is no press.
      char keys[32] = {};
      XQueryKeymap(display_, keys);
      if (key_is_down(keys, g.keycode)) g.down_before = g.keycode;
    }
    grabs_.push_back(g);
    settle_holds();
    return {};
  }

  void keep_hold(const Grab& g) {
    if (g.held == 0) return;
    std::erase_if(holds_, [&](const Hold& h) { return h.accelerator == g.accelerator; });
    holds_.push_back({g.accelerator, g.held});
  }

  // Run once a grab is back. The key's release, if it came while the grab was away, reached
  // no grab of ours, and without it push-to-talk would record on: the server's key state says
  // whether the hold is still on.
  void settle_holds() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (auto& g : grabs_) {
      if (!key_is_down(keys, g.down_before)) g.down_before = 0;
      if (g.held == 0 || key_is_down(keys, g.held)) continue;
      g.held = 0;
      report(g.accelerator.id(), ShortcutState::Released);
    }
  }

  // The keyboard changed: the same keys may sit on other key codes now. A combination held
  // meanwhile stays held (the paste's own keymap change comes during such holds).
  void grab_again() {
    for (const auto& g : grabs_) ungrab(g);
    (void)x_->sync_and_take_error();
    read_modifiers();
    for (auto& g : grabs_) {
      if (auto grabbed = grab_keys(g); !grabbed)
        log()->warn("after a keyboard change, a shortcut could not be grabbed again: {}",
                    grabbed.error().display());
    }
    settle_holds();
  }

  void report(std::uint32_t id, ShortcutState state) {
    if (handler_)
      util::guarded(*log(), "the shortcut handler failed", [&] { handler_(id, state); });
  }

  void on_raw_release(XEvent& event) {
    XGenericEventCookie* cookie = &event.xcookie;
    if (!XGetEventData(display_, cookie)) return;
    if (cookie->evtype == XI_RawKeyRelease) {
      const auto keycode = static_cast<const XIRawEvent*>(cookie->data)->detail;
      for (auto& g : grabs_)
        if (g.down_before != 0 && g.down_before == keycode) g.down_before = 0;
    }
    XFreeEventData(display_, cookie);
  }

  void on_event(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
      on_raw_release(event);
      return;
    }
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
        grab_again();
      return;
    }
    if (event.type == KeyPress) {
      const unsigned relevant = ShiftMask | ControlMask | alt_ | super_;
      for (auto& g : grabs_) {
        if (g.keycode != event.xkey.keycode || (event.xkey.state & relevant) != g.modifiers)
          continue;
        if (g.held != 0 || g.down_before != 0) continue;  // the key repeats while held
        g.held = static_cast<KeyCode>(event.xkey.keycode);
        report(g.accelerator.id(), ShortcutState::Pressed);
      }
    } else if (event.type == KeyRelease) {
      // By key code alone: the modifiers may well have been let go first.
      for (auto& g : grabs_) {
        if (g.down_before != 0 && g.down_before == event.xkey.keycode) g.down_before = 0;
        if (g.held == 0 || g.held != event.xkey.keycode) continue;
        g.held = 0;
        report(g.accelerator.id(), ShortcutState::Released);
      }
    }
  }

  void run_commands() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(commands_);
    }
    for (auto& command : batch) command();
  }

  void run() {
    if (!x_->loop([this] { run_commands(); }, [this](XEvent& event) { on_event(event); }))
      log()->error("the global shortcuts stopped: poll failed");
    // Whoever still waits gets an answer.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& command : commands_) command();
    commands_.clear();
  }

  const std::unique_ptr<X11Connection> x_;
  Display* const display_;  // x_'s, for the facility's thread
  const Window root_;
  const Handler handler_;
  const int xi_opcode_;

  std::mutex mutex_;  // guards commands_ and stopping_
  std::deque<std::function<void()>> commands_;
  bool stopping_ = false;

  // The facility's thread only (and the constructor, before the thread starts).
  std::vector<Grab> grabs_;
  std::vector<Hold> holds_;  // held when unregistered; forgotten once registered again
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  unsigned num_lock_ = 0;
};

}  // namespace

Result<std::shared_ptr<GlobalShortcuts>> make_global_shortcuts(GlobalShortcuts::Handler handler) {
  auto x = X11Connection::open("the shortcut thread");
  if (!x) return std::unexpected(x.error());
  // Held keys then repeat as presses only, never as release-and-press pairs, so a hold is one
  // press and one release. The setting belongs to this connection alone.
  Bool supported = False;
  XkbSetDetectableAutoRepeat((*x)->display(), True, &supported);
  if (!supported) log()->warn("this X server repeats held keys as releases and presses");
  int xi_opcode = -1, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension((*x)->display(), "XInputExtension", &xi_opcode, &event, &error) ||
      XIQueryVersion((*x)->display(), &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 2)) {
    log()->warn("without XInput 2.2, a shortcut registered while its keys are held may fire");
    xi_opcode = -1;
  }
  return std::make_shared<X11GlobalShortcuts>(std::move(*x), std::move(handler), xi_opcode);
}

}  // namespace platform

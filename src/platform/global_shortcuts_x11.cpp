// Global shortcuts on X11: passive key grabs on the root window, made and released by one
// thread that owns its own connection, so that neither the main loop nor a worker ever touches
// that connection. A grab another client holds answers BadAccess; Xlib's default error handler
// would end the process for it, so this file installs its own.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/global_shortcuts.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

// The sender's Key is not used here; inside this file a key is an accelerator's.
using Key = AcceleratorKey;

auto log() {
  return logging::get("quillowind_lib::shortcuts::x11");
}

// ---- X errors of our connections, kept for the request that caused them ----------------

std::mutex errors_mutex;                   // guards errors and previous_handler
std::map<Display*, unsigned char> errors;  // per connection: the first error since last taken
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(errors_mutex);
    auto it = errors.find(display);
    if (it != errors.end()) {
      if (it->second == Success) it->second = event->error_code;
      return 0;
    }
    previous = previous_handler;
  }
  // Another connection's error is its owner's business.
  return previous ? previous(display, event) : 0;
}

void watch_errors(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(errors_mutex);
    previous_handler = previous;
  });
  std::lock_guard lock(errors_mutex);
  errors[display] = Success;
}

void unwatch_errors(Display* display) {
  std::lock_guard lock(errors_mutex);
  errors.erase(display);
}

// Waits for the server to have handled everything sent so far; the first error since the last
// call, or Success.
unsigned char sync_and_take_error(Display* display) {
  XSync(display, False);
  std::lock_guard lock(errors_mutex);
  auto it = errors.find(display);
  if (it == errors.end()) return Success;
  return std::exchange(it->second, Success);
}

// ---- keys ------------------------------------------------------------------------------

KeySym keysym_of(Key key) {
  const auto k = static_cast<int>(key);
  if (key >= Key::A && key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::Numpad0 && key <= Key::Numpad9)
    return XK_KP_0 + (k - static_cast<int>(Key::Numpad0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Backquote:
      return XK_grave;
    case Key::Backslash:
      return XK_backslash;
    case Key::BracketLeft:
      return XK_bracketleft;
    case Key::BracketRight:
      return XK_bracketright;
    case Key::Comma:
      return XK_comma;
    case Key::Equal:
      return XK_equal;
    case Key::Minus:
      return XK_minus;
    case Key::Period:
      return XK_period;
    case Key::Quote:
      return XK_apostrophe;
    case Key::Semicolon:
      return XK_semicolon;
    case Key::Slash:
      return XK_slash;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::CapsLock:
      return XK_Caps_Lock;
    case Key::Enter:
      return XK_Return;
    case Key::Space:
      return XK_space;
    case Key::Tab:
      return XK_Tab;
    case Key::Delete:
      return XK_Delete;
    case Key::End:
      return XK_End;
    case Key::Home:
      return XK_Home;
    case Key::Insert:
      return XK_Insert;
    case Key::PageDown:
      return XK_Next;
    case Key::PageUp:
      return XK_Prior;
    case Key::PrintScreen:
      return XK_Print;
    case Key::ScrollLock:
      return XK_Scroll_Lock;
    case Key::Pause:
      return XK_Pause;
    case Key::Escape:
      return XK_Escape;
    case Key::ArrowDown:
      return XK_Down;
    case Key::ArrowLeft:
      return XK_Left;
    case Key::ArrowRight:
      return XK_Right;
    case Key::ArrowUp:
      return XK_Up;
    case Key::NumLock:
      return XK_Num_Lock;
    case Key::NumpadAdd:
      return XK_KP_Add;
    case Key::NumpadDecimal:
      return XK_KP_Decimal;
    case Key::NumpadDivide:
      return XK_KP_Divide;
    case Key::NumpadEnter:
      return XK_KP_Enter;
    case Key::NumpadEqual:
      return XK_KP_Equal;
    case Key::NumpadMultiply:
      return XK_KP_Multiply;
    case Key::NumpadSubtract:
      return XK_KP_Subtract;
    // One play key serves play, pause and play/pause on most keyboards.
    case Key::MediaPlay:
      return XF86XK_AudioPlay;
    case Key::MediaPause:
      return XF86XK_AudioPause;
    case Key::MediaPlayPause:
      return XF86XK_AudioPlay;
    case Key::MediaStop:
      return XF86XK_AudioStop;
    case Key::MediaTrackNext:
      return XF86XK_AudioNext;
    case Key::MediaTrackPrevious:
      return XF86XK_AudioPrev;
    case Key::AudioVolumeDown:
      return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeUp:
      return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeMute:
      return XF86XK_AudioMute;
    default:
      return NoSymbol;
  }
}

// The real modifier a virtual one sits on in the current keymap, or the usual one.
unsigned modifier_of(Display* display, KeySym keysym, unsigned usual) {
  const unsigned mask = XkbKeysymToModifiers(display, keysym);
  return mask != 0 ? mask : usual;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(Display* display, int wake_fd, Handler handler)
      : display_(display),
        root_(DefaultRootWindow(display)),
        wake_fd_(wake_fd),
        handler_(std::move(handler)) {
    read_modifiers();
    thread_ = std::thread([this] { loop(); });
  }

  ~X11GlobalShortcuts() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    unwatch_errors(display_);
    XCloseDisplay(display_);
    close(wake_fd_);
  }

  Result<void> register_shortcut(const Accelerator& accelerator) override {
    return on_thread([this, accelerator] { return grab(accelerator); });
  }

  Result<void> unregister(const Accelerator& accelerator) override {
    return on_thread([this, accelerator]() -> Result<void> {
      for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
        if (it->accelerator == accelerator) {
          ungrab(*it);
          grabs_.erase(it);
          (void)sync_and_take_error(display_);
          return {};
        }
      }
      return std::unexpected(AppError::runtime("the shortcut is not registered"));
    });
  }

  Result<void> unregister_all() override {
    return on_thread([this]() -> Result<void> {
      for (const auto& g : grabs_) ungrab(g);
      grabs_.clear();
      (void)sync_and_take_error(display_);
      return {};
    });
  }

 private:
  struct Grab {
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned modifiers = 0;  // real modifier mask
    bool down = false;       // pressed and not yet released: later presses are repeats
  };

  // Runs fn on the facility's thread and waits for it, without a time-out.
  Result<void> on_thread(std::function<Result<void>()> fn) {
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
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
    wake();
    try {
      return answer.get();
    } catch (const std::exception& e) {
      return std::unexpected(AppError::runtime(e.what()));
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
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
    g.keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (g.keycode == 0)
      return std::unexpected(AppError::runtime("the key is not on this keyboard"));
    g.modifiers = real_modifiers(g.accelerator);
    (void)sync_and_take_error(display_);
    for (unsigned m : lock_variants(g.modifiers))
      XGrabKey(display_, g.keycode, m, root_, False, GrabModeAsync, GrabModeAsync);
    const unsigned char error = sync_and_take_error(display_);
    if (error == Success) return {};
    ungrab(g);
    (void)sync_and_take_error(display_);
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
    grabs_.push_back(g);
    return {};
  }

  // The keyboard changed: the same keys may sit on other key codes now.
  void grab_again() {
    for (const auto& g : grabs_) ungrab(g);
    (void)sync_and_take_error(display_);
    read_modifiers();
    for (auto& g : grabs_) {
      g.down = false;
      if (auto grabbed = grab_keys(g); !grabbed)
        log()->warn("after a keyboard change, a shortcut could not be grabbed again: {}",
                    grabbed.error().display());
    }
  }

  void report(std::uint32_t id, ShortcutState state) {
    try {
      if (handler_) handler_(id, state);
    } catch (const std::exception& e) {
      log()->error("the shortcut handler failed: {}", e.what());
    } catch (...) {
      log()->error("the shortcut handler failed");
    }
  }

  void on_event(XEvent& event) {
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
        if (g.down) continue;  // the key repeats while held
        g.down = true;
        report(g.accelerator.id(), ShortcutState::Pressed);
      }
    } else if (event.type == KeyRelease) {
      // By key code alone: the modifiers may well have been let go first.
      for (auto& g : grabs_) {
        if (g.keycode != event.xkey.keycode || !g.down) continue;
        g.down = false;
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

  void loop() {
    pthread_setname_np(pthread_self(), "qw-shortcuts");
    while (true) {
      run_commands();
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        log()->error("the global shortcuts stopped: poll failed");
        break;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
    // Whoever still waits gets an answer.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& command : commands_) command();
    commands_.clear();
  }

  Display* const display_;
  const Window root_;
  const int wake_fd_;
  const Handler handler_;
  std::thread thread_;

  std::mutex mutex_;  // guards commands_ and stopping_
  std::deque<std::function<void()>> commands_;
  bool stopping_ = false;

  // The facility's thread only (and the constructor, before the thread starts).
  std::vector<Grab> grabs_;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  unsigned num_lock_ = 0;
};

}  // namespace

Result<std::shared_ptr<GlobalShortcuts>> make_global_shortcuts(GlobalShortcuts::Handler handler) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(AppError::runtime("could not open the X display"));
  watch_errors(display);
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    unwatch_errors(display);
    XCloseDisplay(display);
    return std::unexpected(AppError::runtime("could not create the shortcut thread's wake-up"));
  }
  // Held keys then repeat as presses only, never as release-and-press pairs, so a hold is one
  // press and one release. The setting belongs to this connection alone.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  if (!supported) log()->warn("this X server repeats held keys as releases and presses");
  return std::make_shared<X11GlobalShortcuts>(display, wake_fd, std::move(handler));
}

}  // namespace platform

// The keyboard watcher on X11: XInput2 raw events on the root window, read by a thread with a
// connection of its own. Raw events arrive whichever window has the focus, also for keys that
// another client has grabbed, and the watcher consumes nothing. Keys are told apart by their
// XKB names, never by keysym: the right Alt is AltGr (ISO_Level3_Shift) in many layouts.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string_view>

#include "platform/connection_x11.hpp"
#include "platform/modifier_listener.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

auto log() {
  return logging::get("quillowind_lib::modifier_key::x11");
}

// Every synthesized key arrives from this device, whoever sent it.
constexpr std::string_view kXTestKeyboard = "Virtual core XTEST keyboard";

class X11ModifierListener final : public ModifierListener {
 public:
  X11ModifierListener(std::unique_ptr<X11Connection> x, int xi_opcode, int xkb_event_base)
      : x_(std::move(x)),
        display_(x_->display()),
        xi_opcode_(xi_opcode),
        xkb_event_base_(xkb_event_base) {}

  ~X11ModifierListener() override { x_->stop(); }

  Result<void> start(InputHandler on_input, LayoutHandler on_layout, EndHandler on_end) override {
    auto ready = std::make_shared<std::promise<Result<void>>>();
    auto report = ready->get_future();
    // The handlers belong to the new thread: an earlier one that failed or ended may still be
    // finishing, and x_->start waits for it before the new one begins.
    x_->start("qw-single-key",
              [this, ready, on_input = std::move(on_input), on_layout = std::move(on_layout),
               on_end = std::move(on_end)]() mutable {
                on_input_ = std::move(on_input);
                on_layout_ = std::move(on_layout);
                on_end_ = std::move(on_end);
                run(*ready);
              });
    return report.get();
  }

  void send_mask() override {
    if (!running_.load()) return;
    masks_.fetch_add(1);
    x_->wake();
  }

 private:
  // Raw key and button presses of every device, keyboard changes, and device changes (the
  // synthesized-input device could be replaced).
  Result<void> select_events() {
    const Window root = DefaultRootWindow(display_);
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_bits, XI_RawKeyPress);
    XISetMask(raw_bits, XI_RawKeyRelease);
    XISetMask(raw_bits, XI_RawButtonPress);
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw_bits, raw_bits},
                            {XIAllDevices, sizeof hierarchy_bits, hierarchy_bits}};
    if (XISelectEvents(display_, root, masks, 2) != Success)
      return std::unexpected(AppError::runtime("could not select the raw input events"));
    const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbNamesNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
    XSync(display_, False);
    return {};
  }

  int find_xtest_keyboard() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    int id = -1;
    for (int i = 0; i < count; ++i)
      if (devices[i].use == XISlaveKeyboard && devices[i].name == kXTestKeyboard)
        id = devices[i].deviceid;
    if (devices) XIFreeDeviceInfo(devices);
    return id;
  }

  KeyCodes read_layout() {
    KeyCodes codes;
    XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!xkb) return codes;
    if (XkbGetNames(display_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
      for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const std::string_view name(xkb->names->keys[kc].name,
                                    strnlen(xkb->names->keys[kc].name, XkbKeyNameLength));
        if (name == "RCTL") codes.right_control = kc;
        if (name == "RALT") codes.right_alt = kc;
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    codes.mask = find_unused_keycode();
    return codes;
  }

  // The highest key code that produces no symbol and is no modifier: pressing it through
  // XTest changes nothing for any application, yet counts as another key.
  std::uint32_t find_unused_keycode() {
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    int per_code = 0;
    KeySym* syms =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per_code);
    XModifierKeymap* modifiers = XGetModifierMapping(display_);
    std::uint32_t found = 0;
    for (int kc = max; syms && kc >= min && found == 0; --kc) {
      bool empty = true;
      for (int i = 0; i < per_code && empty; ++i)
        empty = syms[(kc - min) * per_code + i] == NoSymbol;
      for (int i = 0; modifiers && empty && i < 8 * modifiers->max_keypermod; ++i)
        empty = modifiers->modifiermap[i] != kc;
      if (empty) found = static_cast<std::uint32_t>(kc);
    }
    if (modifiers) XFreeModifiermap(modifiers);
    if (syms) XFree(syms);
    return found;
  }

  void publish_layout() {
    layout_ = read_layout();
    if (layout_.right_control == 0 && layout_.right_alt == 0)
      log()->warn("the keyboard layout names no right Ctrl or right Alt key");
    on_layout_(layout_);
  }

  void on_event(XEvent& event) {
    if (event.type == xkb_event_base_) {
      publish_layout();
      return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) return;
    if (!XGetEventData(display_, cookie)) return;
    if (cookie->evtype == XI_HierarchyChanged) {
      xtest_keyboard_ = find_xtest_keyboard();
    } else {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const bool injected = raw->sourceid == xtest_keyboard_;
      switch (cookie->evtype) {
        case XI_RawKeyPress:
          on_input_({RawInput::Kind::KeyDown, static_cast<std::uint32_t>(raw->detail), injected});
          break;
        case XI_RawKeyRelease:
          on_input_({RawInput::Kind::KeyUp, static_cast<std::uint32_t>(raw->detail), injected});
          break;
        case XI_RawButtonPress:
          // Buttons 4 to 7 are the wheel, which is no press.
          if (raw->detail < 4 || raw->detail > 7) on_input_({RawInput::Kind::ButtonDown, 0, false});
          break;
      }
    }
    XFreeEventData(display_, cookie);
  }

  void send_pending_masks() {
    int count = masks_.exchange(0);
    if (count == 0 || layout_.mask == 0) return;
    for (; count > 0; --count) {
      XTestFakeKeyEvent(display_, layout_.mask, True, CurrentTime);
      XTestFakeKeyEvent(display_, layout_.mask, False, CurrentTime);
    }
    XFlush(display_);
  }

  void run(std::promise<Result<void>>& ready) {
    if (auto selected = select_events(); !selected) {
      ready.set_value(std::unexpected(selected.error()));
      return;
    }
    xtest_keyboard_ = find_xtest_keyboard();
    publish_layout();
    running_.store(true);
    log()->info("single-key shortcuts: listening to the keyboard");
    ready.set_value({});

    const bool asked_to_stop =
        x_->loop([this] { send_pending_masks(); }, [this](XEvent& event) { on_event(event); });
    running_.store(false);
    // Nobody asked for this end, so nobody would notice it otherwise: single-key shortcuts
    // would just go dead.
    if (!asked_to_stop && on_end_) on_end_(AppError::runtime("waiting for the X server failed"));
  }

  const std::unique_ptr<X11Connection> x_;
  Display* const display_;  // x_'s, for the listener's thread
  const int xi_opcode_;
  const int xkb_event_base_;
  std::atomic<bool> running_{false};
  std::atomic<int> masks_{0};  // masking keys asked for and not yet sent

  // The listener's thread only, once started.
  InputHandler on_input_;
  LayoutHandler on_layout_;
  EndHandler on_end_;
  KeyCodes layout_;
  int xtest_keyboard_ = -1;
};

}  // namespace

Result<std::shared_ptr<ModifierListener>> make_modifier_listener() {
  auto x = X11Connection::open("the listener");
  if (!x) return std::unexpected(x.error());
  Display* display = (*x)->display();
  auto fail = [](std::string why) -> Result<std::shared_ptr<ModifierListener>> {
    return std::unexpected(AppError::runtime(std::move(why)));
  };
  int xi_opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error))
    return fail("the X server has no XInput extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return fail("the X server's XInput is older than 2.2");
  int xtest_event = 0, xtest_error = 0, xtest_major = 0, xtest_minor = 0;
  if (!XTestQueryExtension(display, &xtest_event, &xtest_error, &xtest_major, &xtest_minor))
    return fail("the X server has no XTest extension");
  int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion,
      xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor))
    return fail("the X server has no XKB extension");
  return std::make_shared<X11ModifierListener>(std::move(*x), xi_opcode, xkb_event);
}

}  // namespace platform

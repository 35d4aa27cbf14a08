// The keyboard and mouse watcher behind single-key shortcuts: it sees every key and button
// press on the desktop, whichever window has the focus, and consumes nothing. It reports raw
// key codes; telling keys apart and deciding what a press means is left to its user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "error/error.hpp"

namespace platform {

struct RawInput {
  enum class Kind { KeyDown, KeyUp, ButtonDown };
  Kind kind = Kind::KeyDown;
  std::uint32_t keycode = 0;  // keys only
  // The event came from the server's device for synthesized input, the way our own masking
  // key arrives (and so does every key that another program injects).
  bool injected = false;
};

// The key codes that matter, as the current keyboard layout places them; 0 when the layout
// has no such key.
struct KeyCodes {
  std::uint32_t right_control = 0;
  std::uint32_t right_alt = 0;
  // A key code with no symbol, which the listener sends as its masking key.
  std::uint32_t mask = 0;
  bool operator==(const KeyCodes&) const = default;
};

class ModifierListener {
 public:
  using InputHandler = std::function<void(const RawInput&)>;
  using LayoutHandler = std::function<void(const KeyCodes&)>;
  // Watching ended on its own (never when the listener is destroyed), for the reason given.
  using EndHandler = std::function<void(const AppError& why)>;

  virtual ~ModifierListener() = default;

  // Starts watching on a thread of the listener's own and waits until that thread reports.
  // The layout handler runs once before the first input and again whenever the keyboard
  // changes; the end handler runs last, as the thread ends on its own. All three run on the
  // listener's thread and must not block. After a failure, or after the end handler ran, a
  // later call starts again with the new handlers; otherwise it must not be called again.
  virtual Result<void> start(InputHandler on_input, LayoutHandler on_layout, EndHandler on_end) = 0;

  // Sends the masking key, a press and a release, to the focused application. Does nothing
  // when the listener is not running. Any thread; failures are not reported.
  virtual void send_mask() = 0;
};

// The X11 listener (XInput2 raw events on its own connection). Fails when the display cannot
// be opened or lacks XInput 2.2 or XTest. Call it on the main thread, before or between GTK's
// own X calls: it installs a process-wide X error handler.
Result<std::shared_ptr<ModifierListener>> make_modifier_listener();

}  // namespace platform

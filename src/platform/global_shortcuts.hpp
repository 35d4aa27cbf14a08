// The global-shortcut facility: key combinations that reach this application whichever window
// has the focus. Parsing the text is shared with the rest of the back end
// (platform::parse_accelerator); the facility grabs and releases parsed combinations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "error/error.hpp"
#include "platform/accelerator.hpp"

namespace platform {

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  // Called once per press and once per release of a registered combination, with its hotkey
  // id, on the facility's own thread. It must return quickly.
  using Handler = std::function<void(std::uint32_t id, ShortcutState state)>;

  virtual ~GlobalShortcuts() = default;

  // Makes the combination global for this application; waits for the facility without a
  // time-out. A combination another application holds fails with kTakenElsewhere as its text,
  // one this application already registered with kAlreadyRegistered.
  virtual Result<void> register_shortcut(const platform::Accelerator& accelerator) = 0;
  // Releases one combination this application registered.
  virtual Result<void> unregister(const platform::Accelerator& accelerator) = 0;
  // Releases every combination this application registered.
  virtual Result<void> unregister_all() = 0;
};

inline constexpr char kTakenElsewhere[] = "the shortcut is already taken by another application";
inline constexpr char kAlreadyRegistered[] = "the shortcut is already registered";

// The X11 facility: its own connection and thread, grabs on the root window. Fails when the
// display cannot be opened. Call it on the main thread, before or between GTK's own X calls:
// it installs a process-wide X error handler.
Result<std::shared_ptr<GlobalShortcuts>> make_global_shortcuts(GlobalShortcuts::Handler handler);

}  // namespace platform

// The desktop facilities beyond the windows: the clipboard, the key sender, the global
// shortcuts, the single-key listener and the tray. Each is an interface with its X11/GTK
// implementation beside it and a fake in the tests; the application builds them at start-up.
#pragma once

#include <functional>
#include <memory>

#include "error/error.hpp"

namespace platform {

class Clipboard;
class KeySender;
class GlobalShortcuts;
class TrayBackend;

struct Desktop {
  std::shared_ptr<Clipboard> clipboard;
  // Starts the key-simulation facility; a fresh sender for every keystroke, as the paste and
  // the permission check each start their own.
  std::function<Result<std::unique_ptr<KeySender>>()> make_key_sender;
  std::shared_ptr<GlobalShortcuts> shortcuts;
  std::shared_ptr<TrayBackend> tray;
};

}  // namespace platform

// The desktop facilities beyond the windows: the clipboard, the key sender, the global
// shortcuts, the tray, the microphone and the file manager. Each is an interface with its
// X11/GTK/PulseAudio implementation beside it and a fake in the tests; start-up chooses them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "error/error.hpp"

namespace platform {

class CaptureBackend;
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
  // Connects the capture library for the audio thread, which alone uses it from then on.
  std::function<std::unique_ptr<CaptureBackend>()> make_capture;
  // Shows a file selected in the user's file manager; any thread, may block for seconds.
  std::function<Result<void>(const std::filesystem::path&)> reveal_file;
  // Shows a message that needs the user's eye in a window of its own, above the others, with
  // one button; `answered` runs once the user pressed it or closed the window. Main thread.
  std::function<void(const std::string& title, const std::string& text, const std::string& button,
                     std::function<void()> answered)>
      alert;
  // Gives the program's own windows (a message window) the page's dark or light look, where
  // the user chose one in place of the system's. Main thread.
  std::function<void(bool dark)> follow_theme;
};

}  // namespace platform

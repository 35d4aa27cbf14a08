// A message for the user in a window of its own: what the application must say when it has no
// page to say it in, or is about to end.
#pragma once

#include <functional>
#include <string>

namespace platform {

// An error message titled `title`, with `text` and one button labelled `button`, above the other
// windows and in the taskbar (the main window may be hidden in the tray). `answered` runs once,
// when the button is pressed or the window closed. Main thread.
void show_alert(const std::string& title, const std::string& text, const std::string& button,
                std::function<void()> answered);

// The program's own GTK windows dark (or light) whatever the system's theme: the page's own
// choice, which a message window over it follows. Main thread.
void prefer_dark_theme(bool dark);

}  // namespace platform

// The back end's window functions. Callable from any thread: each window operation runs on
// the main thread, and failures of window operations are ignored.
#pragma once

#include <string>

#include "platform/shell.hpp"

namespace lib {
struct App;
}

namespace windows {

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

inline constexpr double kOverlayBottomGap = 96;  // logical pixels above the monitor's bottom

// Where the overlay goes on its monitor, in logical pixels: centred horizontally, its bottom
// edge kOverlayBottomGap above the monitor's bottom edge (the taskbar is not considered).
Position overlay_position(const platform::Monitor& monitor, const platform::PhysicalSize& outer);

// Places the overlay at the bottom centre of the monitor it is on, then shows it without
// giving it the focus.
void show_overlay(lib::App& app);
// Hides the overlay if it exists.
void hide_overlay(lib::App& app);
// Shows "main", restores it if minimized and gives it the focus.
void show_main(lib::App& app);
// Asks the main window's page to open a route ("settings", "sign-in", "plans").
void navigate(lib::App& app, const std::string& route);
// Titles "main" in the UI language. A missing window or a failure is ignored. Main thread.
void set_main_title(lib::App& app);

}  // namespace windows

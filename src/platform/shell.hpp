// The application shell: the windows and their pages. The Linux implementation runs on GTK
// and WebKitGTK; tests use a fake. Every member must be called on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "platform/shape.hpp"
#include "rt/invocation.hpp"

namespace platform {

struct WindowSpec {
  std::string label;
  std::string url;  // relative to the page's root: "index.html", "overlay.html"
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool focusable = true;  // takes the focus when shown, and can take it at all
  bool shadow = true;
  bool file_drop = false;  // the shell's own handling of files dropped on the window
  // The window's icon for task switchers and panels, as PNG bytes that outlive the window;
  // empty: whatever the window manager shows for a window without one.
  std::string_view icon_png;
  // For a transparent window, the part its page paints. Where no compositing manager blends
  // the window with what lies beneath, the window is cut to it.
  std::optional<RoundedRect> painted_shape;
};

// A monitor in physical pixels, with its scale factor.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

enum class WindowEvent {
  CloseRequested,
  PageReady,      // the window's page has its listeners in place (after every load)
  PageStaysDown,  // the window's page died too often and is not brought back again
  Other,
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  // The monitor that holds the window, or the nearest one.
  virtual std::optional<Monitor> monitor_of(std::string_view label) const = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;
  // Moves the window's top-left corner to a position in logical pixels.
  virtual Result<void> move_to(std::string_view label, double x, double y) = 0;

  // Delivers an event to the page of one window, or of every window when no label is given.
  // A page that has not announced itself ready gets it later (see rt::PageQueue).
  virtual void emit_to_page(const std::optional<std::string>& label, const std::string& name,
                            const std::string& json) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void quit(int code) = 0;
};

}  // namespace platform

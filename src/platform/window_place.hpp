// Where a window shown again goes when the screen changed while it was hidden: a smaller
// monitor, one unplugged, a panel that now takes an edge. Neutral: the GTK shell measures the
// work area and the window's frame, and moves the window where this says.
#pragma once

namespace platform {

// A rectangle on the screen, in logical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The window's outer rectangle (its frame included) moved, and shrunk where it must, so that it
// lies wholly inside the monitor's work area. It shrinks no further than `min_width` x
// `min_height` (also outer): a work area smaller than that keeps the window's top-left corner,
// where its title bar is, in sight. A window that fits stays exactly where it was.
ScreenRect fit_in_work_area(const ScreenRect& outer, const ScreenRect& work_area, int min_width,
                            int min_height);

}  // namespace platform

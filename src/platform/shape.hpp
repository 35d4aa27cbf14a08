// The shape of a window whose page paints only part of it, as whole pixels: what the window is
// cut to where no compositing manager blends its transparent pixels with what lies beneath.
// Neutral: the GTK shell turns the rectangles into the window's region.
#pragma once

#include <vector>

namespace platform {

// A rectangle with rounded corners, in logical pixels from the window's top-left corner. A
// radius above half the shorter side rounds that side fully, as CSS does.
struct RoundedRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int radius = 0;
  bool operator==(const RoundedRect&) const = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The pixels the page paints fully opaque, as rectangles from the top row down, rows with the
// same extent merged into one. A pixel that a corner's arc only partly covers is left out: the
// page draws it part transparent, which an uncomposited screen shows darkened towards black.
std::vector<PixelRect> shape_rows(const RoundedRect& rect);

}  // namespace platform

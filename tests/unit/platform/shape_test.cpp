#include "platform/shape.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::PixelRect;
using platform::RoundedRect;
using platform::shape_rows;

// Whether the shape holds the pixel at (px, py).
bool holds(const std::vector<PixelRect>& rows, int px, int py) {
  for (const auto& r : rows)
    if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return true;
  return false;
}

// Whether the point lies inside the rounded rectangle, by its distance from the nearest point of
// the rectangle that the corner arcs are drawn around: independent of the rows' arithmetic.
bool inside(const RoundedRect& rect, double sx, double sy) {
  double r = std::min({static_cast<double>(rect.radius), rect.width / 2.0, rect.height / 2.0});
  if (sx < rect.x || sx > rect.x + rect.width || sy < rect.y || sy > rect.y + rect.height)
    return false;
  double cx = std::clamp(sx, rect.x + r, rect.x + rect.width - r);
  double cy = std::clamp(sy, rect.y + r, rect.y + rect.height - r);
  return std::hypot(sx - cx, sy - cy) <= r;
}

// Whether the page paints the pixel at (px, py) solid: all its corners inside.
bool covered(const RoundedRect& rect, int px, int py) {
  return inside(rect, px, py) && inside(rect, px + 1, py) && inside(rect, px, py + 1) &&
         inside(rect, px + 1, py + 1);
}

// How much of the pixel the rounded rectangle covers, from a 16 × 16 grid of samples: the
// page's own anti-aliasing.
double coverage(const RoundedRect& rect, int px, int py) {
  int in = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) in += inside(rect, px + (i + 0.5) / 16, py + (j + 0.5) / 16);
  return in / 256.0;
}

TEST(Shape, ThePillOfTheOverlay) {
  // 296 × 52 at (12, 12), fully rounded: the window's 320 × 76 less 12 px on every side.
  auto rows = shape_rows({12, 12, 296, 52, 26});
  ASSERT_FALSE(rows.empty());
  // The top row: only the middle, where the arcs have reached the edge.
  EXPECT_EQ(rows.front().y, 12);
  EXPECT_GT(rows.front().x, 12 + 15);
  EXPECT_EQ(rows.front().x + rows.front().width, 320 - rows.front().x);
  // The bottom row mirrors it.
  EXPECT_EQ(rows.back().y + rows.back().height, 64);
  EXPECT_EQ(rows.back().x, rows.front().x);
  EXPECT_EQ(rows.back().width, rows.front().width);
  // The middle rows run all but the arcs' last sliver of the width, merged into one rectangle.
  EXPECT_TRUE(holds(rows, 13, 37));
  EXPECT_TRUE(holds(rows, 306, 38));
  EXPECT_FALSE(holds(rows, 11, 38));
  EXPECT_FALSE(holds(rows, 308, 38));
  // The corners of the window and of the pill's bounding box stay out.
  for (auto [px, py] : {std::pair{0, 0}, {12, 12}, {307, 12}, {12, 63}, {307, 63}, {319, 75}})
    EXPECT_FALSE(holds(rows, px, py)) << px << "," << py;
  EXPECT_LT(rows.size(), 52u);
}

TEST(Shape, HoldsTheFullyCoveredPixelsAndNoPartlyBareOne) {
  const std::vector<RoundedRect> cases = {
      {12, 12, 296, 52, 26},  // the overlay's pill
      {0, 0, 40, 40, 20},     // a circle
      {3, 5, 30, 20, 6},      // small corners and straight edges between them
      {0, 0, 10, 30, 100},    // a radius above half the width: rounded fully
      {1, 2, 17, 9, 0},       // square corners
      {0, 0, 7, 7, 3},        // an odd size
  };
  for (const auto& rect : cases) {
    auto rows = shape_rows(rect);
    std::string name = std::to_string(rect.width) + "x" + std::to_string(rect.height) + " r" +
                       std::to_string(rect.radius);
    for (int py = rect.y - 2; py < rect.y + rect.height + 2; ++py) {
      for (int px = rect.x - 2; px < rect.x + rect.width + 2; ++px) {
        // What the page paints solid is in; what it leaves a tenth or more bare is out.
        if (covered(rect, px, py)) {
          EXPECT_TRUE(holds(rows, px, py)) << name << " leaves out " << px << "," << py;
        }
        if (double part = coverage(rect, px, py); part < 0.9) {
          EXPECT_FALSE(holds(rows, px, py))
              << name << " holds " << px << "," << py << ", " << part << " of it covered";
        }
      }
    }
    // From the top down, without overlaps or gaps between the rows.
    ASSERT_FALSE(rows.empty()) << name;
    int next = rows.front().y;
    for (const auto& r : rows) {
      EXPECT_EQ(r.y, next) << name;
      EXPECT_GT(r.height, 0) << name;
      EXPECT_GT(r.width, 0) << name;
      next = r.y + r.height;
    }
  }
}

TEST(Shape, SquareCornersAreOneRectangle) {
  EXPECT_EQ(shape_rows({1, 2, 17, 9, 0}), (std::vector<PixelRect>{{1, 2, 17, 9}}));
}

TEST(Shape, AnEmptyRectangleHasNoRows) {
  EXPECT_TRUE(shape_rows({5, 5, 0, 20, 4}).empty());
  EXPECT_TRUE(shape_rows({5, 5, 20, 0, 4}).empty());
  EXPECT_TRUE(shape_rows({5, 5, -3, 20, 4}).empty());
}

}  // namespace

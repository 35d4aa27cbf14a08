#include "platform/shape.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

std::vector<PixelRect> shape_rows(const RoundedRect& rect) {
  std::vector<PixelRect> rows;
  if (rect.width <= 0 || rect.height <= 0) return rows;
  const double r =
      std::clamp(static_cast<double>(rect.radius), 0.0, std::min(rect.width, rect.height) / 2.0);
  // A pixel is in when its centre lies inside the arc drawn half a pixel in: then the whole
  // pixel lies inside the true arc, or all but a sliver of it.
  const double inner = r - 0.5;
  const double left = rect.x + r;
  const double right = rect.x + rect.width - r;
  for (int py = rect.y; py < rect.y + rect.height; ++py) {
    const double centre = py + 0.5;
    const double dy = std::max({0.0, rect.y + r - centre, centre - (rect.y + rect.height - r)});
    int first = rect.x;
    int last = rect.x + rect.width - 1;
    if (dy > 0) {
      if (inner <= 0 || dy > inner) continue;
      const double half = std::sqrt(inner * inner - dy * dy);
      first = std::max(first, static_cast<int>(std::ceil(left - half - 0.5)));
      last = std::min(last, static_cast<int>(std::floor(right + half - 0.5)));
    }
    if (last < first) continue;
    const int width = last - first + 1;
    if (!rows.empty() && rows.back().x == first && rows.back().width == width &&
        rows.back().y + rows.back().height == py) {
      ++rows.back().height;
    } else {
      rows.push_back({first, py, width, 1});
    }
  }
  return rows;
}

}  // namespace platform

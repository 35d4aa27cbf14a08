#include "platform/window_place.hpp"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// One axis: the window's start and length inside the area's, as the rule above says.
std::pair<int, int> fit_axis(int start, int length, int area_start, int area_length, int min) {
  const int fitted = std::min(length, std::max(area_length, min));
  if (fitted > area_length) return {area_start, fitted};
  return {std::clamp(start, area_start, area_start + area_length - fitted), fitted};
}

}  // namespace

ScreenRect fit_in_work_area(const ScreenRect& outer, const ScreenRect& work_area, int min_width,
                            int min_height) {
  auto [x, width] = fit_axis(outer.x, outer.width, work_area.x, work_area.width, min_width);
  auto [y, height] = fit_axis(outer.y, outer.height, work_area.y, work_area.height, min_height);
  return {x, y, width, height};
}

}  // namespace platform

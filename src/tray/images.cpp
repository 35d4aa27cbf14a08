// The tray's two images, compiled into the program from icons/.
#include <cstddef>
#include <string_view>

#include "tray/tray.hpp"
#include "util/embedded.hpp"

namespace tray {
namespace icons_data {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace icons_data

namespace {

std::string_view embedded(std::string_view name) {
  for (std::size_t i = 0; i < icons_data::kFileCount; ++i)
    if (icons_data::kFiles[i].name == name) return icons_data::kFiles[i].bytes;
  return {};
}

}  // namespace

std::string_view idle_image() {
  static const std::string_view bytes = embedded("tray-idle.png");
  return bytes;
}

std::string_view recording_image() {
  static const std::string_view bytes = embedded("tray-recording.png");
  return bytes;
}

}  // namespace tray

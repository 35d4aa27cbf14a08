// The tray kind for XEmbed system trays (GtkStatusIcon).
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace platform {

std::shared_ptr<TrayBackend> make_status_icon_tray();

}  // namespace platform

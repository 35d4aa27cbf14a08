// The tray kind for StatusNotifier hosts (libayatana-appindicator over the session bus).
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace platform {

std::shared_ptr<TrayBackend> make_indicator_tray();

}  // namespace platform

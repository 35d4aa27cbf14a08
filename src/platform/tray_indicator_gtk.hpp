// The tray kind for StatusNotifier hosts (libayatana-appindicator over the session bus).
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace platform {

// `bus` is the session bus the indicator registers on; the tray keeps it for its lifetime.
std::shared_ptr<TrayBackend> make_indicator_tray(GObjectPtr<GDBusConnection> bus);

}  // namespace platform

// Which tray the session gets. Desktops with a StatusNotifier host (KDE, GNOME with its
// extension, most panels) get an indicator over the session bus; older XEmbed system trays get a
// GtkStatusIcon.
#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"
#include "platform/tray_base_gtk.hpp"
#include "platform/tray_indicator_gtk.hpp"
#include "platform/tray_status_icon_gtk.hpp"

namespace platform {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

GObjectPtr<GDBusConnection> session_bus() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr bus_error(raw);
  if (!bus)
    tray_log()->info("no session bus ({}); the tray is an XEmbed status icon",
                     message_of(bus_error.get()));
  return bus;
}

TrayKind tray_kind_on(GDBusConnection* bus) {
  if (!bus) return TrayKind::StatusIcon;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &raw);
  GErrorPtr call_error(raw);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    tray_log()->warn("could not ask the session bus for a StatusNotifier watcher: {}",
                     message_of(call_error.get()));
  }
  if (owned) {
    tray_log()->info("a StatusNotifier watcher is present; the tray is an indicator");
    return TrayKind::Indicator;
  }
  tray_log()->info("no StatusNotifier watcher; the tray is an XEmbed status icon");
  return TrayKind::StatusIcon;
}

}  // namespace

TrayKind session_tray_kind() {
  return tray_kind_on(session_bus().get());
}

std::shared_ptr<TrayBackend> make_tray_backend(TrayKind kind) {
  if (kind == TrayKind::Indicator) return make_indicator_tray(session_bus());
  return make_status_icon_tray();
}

std::shared_ptr<TrayBackend> make_tray_backend() {
  // One connection serves both the question and the indicator, so it never drops to its last
  // reference in between.
  auto bus = session_bus();
  if (tray_kind_on(bus.get()) == TrayKind::Indicator) return make_indicator_tray(std::move(bus));
  return make_status_icon_tray();
}

}  // namespace platform

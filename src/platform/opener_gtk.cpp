#include <gio/gio.h>

#include <memory>

#include "platform/gobject_ptr.hpp"
#include "platform/opener.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> url(static_cast<std::string*>(data));
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
    GErrorPtr error(raw);
    logging::get(logging::kAppTarget)
        ->warn("could not open a link: {}", error ? error->message : "unknown error");
  }
}

}  // namespace

void open_link(const std::string& url) {
  // Asynchronous: finding the default browser may take a round trip over the session bus.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                          new std::string(url));
}

Result<void> reveal_file(const std::filesystem::path& file) {
  auto failed = [](GError* raw) {
    GErrorPtr error(raw);
    return std::unexpected(AppError::runtime(error ? error->message : "unknown error"));
  };
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) return failed(raw);
  std::unique_ptr<gchar, decltype(&g_free)> uri(
      g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &raw), &g_free);
  if (!uri) return failed(raw);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  // A file manager that is not running yet may be started by the bus for this call; give it a
  // moment, but not long enough to hold a worker for good.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  if (!reply) return failed(raw);
  g_variant_unref(reply);
  return {};
}

}  // namespace platform

#include <gio/gio.h>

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

}  // namespace platform

#include "platform/main_thread_gtk.hpp"

#include <glib.h>

#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // A closure that throws must not unwind through GLib's C frames.
  util::guarded(*logging::get(logging::kAppTarget), "a closure on the main thread failed", *fn);
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void GlibMainThread::post(std::function<void()> fn) {
  // Always queued, also from the main thread itself, so closures keep their posting order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace platform

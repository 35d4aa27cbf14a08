// Turning the default main context from a test that plays the main thread, for the tests that
// talk to real GTK and WebKit objects.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <glib.h>

namespace integration {

// Runs the default main context until `done` holds; false after `limit`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace integration

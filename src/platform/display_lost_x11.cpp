#include "platform/display_lost_x11.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>

#include "util/logger.hpp"

namespace platform {
namespace {

int on_display_lost(Display* display) {
  // The shortcut and key threads hold connections of their own, which go with the same server:
  // one line says it.
  static std::atomic_flag told = ATOMIC_FLAG_INIT;
  if (!told.test_and_set()) {
    auto log = logging::get(logging::kAppTarget);
    log->error("the connection to the display {} was lost; Quillowind ends",
               display ? DisplayString(display) : "");
    log->flush();
  }
  // Xlib would end the process on return; the status stays the one it gives.
  std::_Exit(1);
}

}  // namespace

void log_display_loss() {
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace platform

#include "tray/tray.hpp"

namespace tray {

// No tray is built yet: the dictation runs the same without one.
void set_recording_icon(lib::App&, bool) {}

}  // namespace tray

// The end of the program when its X server goes away (a logout that ends the server first, a
// display server that crashed). Xlib ends the process then, and nothing can go on without a
// display; this makes the log say why before it does. What the dictation under way recorded
// stays on disk, and the next start keeps it.
#pragma once

namespace platform {

// Process-wide: every connection's loss ends up here. Call on the main thread once GTK has
// opened its display, whose own handler this replaces.
void log_display_loss();

}  // namespace platform

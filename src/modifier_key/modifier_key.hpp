// The single-key listener of the application: its presses become dictation operations and,
// while a shortcut is being captured, "quillowind://modifier-key" events for the page.
#pragma once

namespace lib {
struct App;
}

namespace modifier_key {

// Ties the registry's listener to the application (the first call does) and starts it once;
// blocks until its thread has reported. A failure is logged and the next call tries again.
// Not on the main thread.
void start(lib::App& app);

}  // namespace modifier_key

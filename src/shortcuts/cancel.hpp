// The run's temporary cancel shortcut, registered while a dictation records.
#pragma once

#include <string>

namespace lib {
struct App;
}

namespace shortcuts {

// Parses and registers `accelerator` (already trimmed, not empty) as the cancel shortcut and
// records it in the registry. Every failure is dropped: the run goes on without one. Waits
// for the global-shortcut facility's own thread.
void register_cancel(lib::App& app, const std::string& accelerator);
// Takes the cancel shortcut out of the registry and unregisters it; failures are dropped.
// Waits for the global-shortcut facility's own thread.
void unregister_cancel(lib::App& app);

}  // namespace shortcuts

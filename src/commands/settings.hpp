// The settings commands: `get_settings` hands the page the stored document, `save_settings`
// stores a whole new one and brings everything that follows a setting up to date (retention,
// UI language, tray, window title, shortcuts) before it announces the change.
#pragma once

#include <mutex>
#include <string_view>

#include "commands/invocation.hpp"

namespace lib {
class CommandTable;
}

namespace commands {

void register_settings(lib::CommandTable& table);

// Held by every command that loads the settings document, changes one key and stores it back,
// and by `save_settings` while it stores and sweeps by the stored retention: a save landing
// between such a load and its store would otherwise be overwritten with the old document, and
// one landing before the sweep would see takes deleted by a policy it had just replaced. Taken
// on async workers only, never across a wait for another thread.
std::mutex& settings_write_lock();

}  // namespace commands

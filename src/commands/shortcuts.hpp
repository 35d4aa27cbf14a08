// The activation keys' commands: capture mode on and off, the main window's own key events for
// the single-key listener, and whether synthesized keys (the paste keystroke) are possible.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_shortcuts(lib::CommandTable& table);

}  // namespace commands

// The shell's own commands: status, language, version, the main window, and the answers
// for permissions this platform does not have.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_shell(lib::CommandTable& table);

}  // namespace commands

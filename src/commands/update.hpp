// The update service's commands: `check_update` and `install_update` (asynchronous), and
// `pending_update` and `restart_to_update` (synchronous).
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_update(lib::CommandTable& table);

}  // namespace commands

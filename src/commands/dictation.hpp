// The dictation commands of the page: `start_dictation`, `stop_dictation`, `toggle_dictation`,
// `cancel_dictation`.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_dictation(lib::CommandTable& table);

}  // namespace commands

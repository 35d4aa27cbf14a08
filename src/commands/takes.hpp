// The history's commands over stored takes: `list_takes`, `takes_between`, `move_take`,
// `edit_take`, `delete_take`, `delete_takes`, `recording_audio`, `retranscribe_take`, and
// `retention_preview`, which counts what a shorter retention setting would remove before the page
// saves it.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_takes(lib::CommandTable& table);

}  // namespace commands

// The history's commands over stored takes: `list_takes`, `takes_between`, `get_take`,
// `move_take`, `edit_take`, `delete_take`, `delete_takes`, `recording_audio`, `retranscribe_take`,
// and `retention_preview`, which counts what a shorter retention setting would remove before the
// page saves it.
#pragma once

#include <cstddef>

namespace lib {
class CommandTable;
}

namespace commands {

// The most characters of each text a take carries in a list. More than the longest recording's
// transcript may hold, so that only takes stored before transcripts were bounded (which may be
// megabytes) are clipped; such a row has "clipped": true, and `get_take` answers it whole.
inline constexpr std::size_t kListTextChars = 25'000;

void register_takes(lib::CommandTable& table);

}  // namespace commands

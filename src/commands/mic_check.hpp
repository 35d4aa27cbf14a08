// The settings page's microphone check: `start_mic_check` and `stop_mic_check`.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_mic_check(lib::CommandTable& table);

}  // namespace commands

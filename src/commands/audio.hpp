// The microphone list for the page: `audio_devices`.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_audio(lib::CommandTable& table);

}  // namespace commands

#include "commands/audio.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "audio/audio.hpp"
#include "commands/invocation.hpp"

namespace commands {

void register_audio(lib::CommandTable& t) {
  // Synchronous: it holds the main thread for as long as the audio thread takes, at most the
  // client's 10 seconds.
  t.add("audio_devices", lib::CommandKind::Sync,
        [](lib::App& app, const Invocation&) -> Result<Value> {
          auto devices = audio::list_devices(app.state->audio);
          if (!devices) return std::unexpected(devices.error());
          Json list = Json::array();
          for (const auto& device : *devices) list.push_back(audio::to_json(device));
          return Json(std::move(list));
        });
}

}  // namespace commands

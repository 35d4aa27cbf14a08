#include "commands/mic_check.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "commands/invocation.hpp"
#include "mic_check/mic_check.hpp"

namespace commands {

void register_mic_check(lib::CommandTable& t) {
  // Both are synchronous: each holds the main thread for as long as the audio thread takes, at
  // most its reply limit.
  t.add("start_mic_check", lib::CommandKind::Sync,
        [](lib::App& app, const Invocation& call) -> Result<Value> {
          auto device = Args(call).text_or_null("device");
          if (!device) return std::unexpected(device.error());
          if (auto started = mic_check::start(app, std::move(*device)); !started)
            return std::unexpected(started.error());
          return Json(nullptr);
        });
  // Always raw bytes: the check's WAV file, or none at all.
  t.add("stop_mic_check", lib::CommandKind::Sync,
        [](lib::App& app, const Invocation& call) -> Result<Value> {
          auto keep = Args(call).boolean("keep");
          if (!keep) return std::unexpected(keep.error());
          auto wav = mic_check::stop(app, *keep);
          if (!wav) return std::unexpected(wav.error());
          return Bytes{std::move(*wav)};
        });
}

}  // namespace commands

/*
 * Re-transcribes a stored take. It fetches the take, reads and decodes its WAV, lets the current
 * settings pick the provider, encodes the samples for that provider's preset and sends them
 * through the dictation's client. A reply is bounded to the length the recording allows, written
 * into the take and announced. A failed request is stored in the take and announced before it is
 * returned.
 */
#include "pipeline/retranscribe.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "ai/encode.hpp"
#include "app/app.hpp"
#include "audio/wav.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/text.hpp"
#include "recordings/recordings.hpp"
#include "state/state.hpp"

namespace pipeline {
namespace {

// Rate of the decoded samples: 48,000 samples give 48,000 * 1000 / 16,000 = 3,000 ms.
constexpr std::int64_t kSampleRate = 16'000;

Result<std::vector<float>> read_samples(lib::App& app, const db::Take& take) {
  // A take without an audio file has nothing to re-send, so it fails as not found.
  if (!take.audio_file)
    return std::unexpected(AppError::not_found(
        lang::ui_is_chinese() ? "这条记录的录音" : "a recording for that take"));
  auto file = recordings::read(app.state->recordings_dir, *take.audio_file);
  if (!file) return std::unexpected(file.error());
  // The file's bytes go as soon as the samples exist: a long recording is megabytes twice over.
  auto samples = audio::decode_wav(std::exchange(*file, {}));
  if (!samples)
    return std::unexpected(AppError::audio("could not read the recording: " + samples.error()));
  return std::move(*samples);
}

}  // namespace

Result<db::Take> retranscribe(lib::App& app, std::string_view id) {
  auto& st = *app.state;
  auto take = db::takes::get(st.db, id);
  if (!take) return std::unexpected(take.error());
  auto samples = read_samples(app, *take);
  if (!samples) return std::unexpected(samples.error());

  auto settings = db::settings::load(st.db);
  if (!settings) return std::unexpected(settings.error());
  auto provider = dictation_provider(app, *settings);
  if (!provider) return std::unexpected(provider.error());
  auto encoded = ai::encode_for_preset(provider->preset, *samples);
  if (!encoded) return std::unexpected(encoded.error());
  ai::TranscribeRequest request{std::move(*encoded), *provider,        std::nullopt,
                                std::nullopt,        settings->polish, settings->layout};

  auto transcript = send_to_provider(app, request);
  if (!transcript) {
    // If storing the error fails, that storage error is returned instead of the provider's, and
    // nothing is announced.
    auto recorded = db::takes::record_error(st.db, id, transcript.error().display());
    if (!recorded) return std::unexpected(recorded.error());
    app.events.emit("quillowind://data-changed", "history");
    return std::unexpected(transcript.error());
  }

  const auto duration_ms = static_cast<std::int64_t>(samples->size()) * 1000 / kSampleRate;
  // Cuts both the heard transcript and the shown output to the ceiling for this duration. A cut
  // adds a note, chosen by whether the provider runs on this computer.
  const bool cut = bound_transcript(*transcript, duration_ms);
  // Words are counted from the heard transcript, not the shown output.
  if (take->status == "error")
    record_usage(app, take->created_at,
                 static_cast<std::int64_t>(word_count(transcript->transcript)), duration_ms);
  auto rewritten =
      db::takes::rewrite(st.db, id,
                         {transcript->output, duration_ms, provider->model, peaks(*samples),
                          cut ? std::optional(std::string(cut_note(*provider))) : std::nullopt});
  if (!rewritten) return std::unexpected(rewritten.error());
  app.events.emit("quillowind://data-changed", "history");
  return std::move(*rewritten);
}

}  // namespace pipeline

#include "pipeline/pipeline.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/encode.hpp"
#include "ai/presets.hpp"
#include "ai/transcribe.hpp"
#include "app/app.hpp"
#include "audio/audio.hpp"
#include "audio/opus.hpp"
#include "audio/wav.hpp"
#include "db/folders.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "db/usage.hpp"
#include "lang/lang.hpp"
#include "pipeline/text.hpp"
#include "state/state.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "windows/windows.hpp"

namespace pipeline {
namespace {

using Clock = std::chrono::steady_clock;
using state::Stage;
using state::Status;

auto log() {
  return logging::get("quillowind_lib::pipeline");
}

// What a failed run can still store: set once the recording has been turned into peaks and a
// WAV, and the text once the provider has answered.
struct Material {
  std::int64_t duration_ms = 0;
  std::optional<std::vector<std::uint8_t>> wav;
  std::optional<std::string> peaks;
  std::optional<std::string> text;
};

void publish(lib::App& app, Stage stage, std::optional<std::string> message = std::nullopt,
             std::optional<std::string> code = std::nullopt) {
  app.state->set_status(Status{stage, std::move(message), std::move(code)});
}

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::string describe_duration(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.2f}s", static_cast<double>(ms) / 1000.0);
}

bool keeps(db::Retention r) {
  return r != db::Retention::Off;
}

// The take's category, or none when the category no longer exists (deleted while the user
// was speaking, or a stale setting): the take is filed under no category rather than lost.
std::optional<std::string> existing_folder(lib::App& app, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto folder = db::folders::get(app.state->db, *id);
  if (!folder && folder.error().kind() == AppError::Kind::NotFound) {
    log()->info("category {} no longer exists; the take is filed under no category", *id);
    return std::nullopt;
  }
  return id;
}

Result<db::Take> store_take(lib::App& app, db::NewTake take) {
  take.folder_id = existing_folder(app, take.folder_id);
  auto stored = db::takes::insert(app.state->db, app.state->recordings_dir, take);
  // The category may have gone between the check and the insert.
  if (!stored && take.folder_id && !existing_folder(app, take.folder_id)) {
    take.folder_id.reset();
    stored = db::takes::insert(app.state->db, app.state->recordings_dir, take);
  }
  return stored;
}

Result<ai::Transcript> send(lib::App& app, const ai::TranscribeRequest& request) {
  if (app.pipeline.transcribe) return app.pipeline.transcribe(app.state->http, request);
  return ai::transcribe::transcribe(app.state->http, request);
}

// Delivery blocks for a while (clipboard round trips, the keystroke on the main thread), so it
// runs on the blocking pool while this worker waits for it.
Result<void> deliver_on_blocking_thread(lib::App& app, const std::string& text) {
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  app.rt.spawn_blocking([&app, promise, text] {
    try {
      promise->set_value(app.pipeline.deliver ? app.pipeline.deliver(app, text)
                                              : deliver(app, text));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(AppError::output("could not paste: the delivery task was dropped"));
  } catch (const std::exception& e) {
    return std::unexpected(AppError::output(fmt::format("could not paste: {}", e.what())));
  } catch (...) {
    return std::unexpected(AppError::output("could not paste: the delivery task failed"));
  }
}

// Steps of a finish from the stop of the microphone to the status "done". On failure the
// material gathered so far is left for the error take.
Result<void> finish_run(lib::App& app, const state::Recording& run, Material& material) {
  auto& st = *app.state;
  auto captured = audio::stop(st.audio);
  if (!captured) return std::unexpected(captured.error());
  auto settings = db::settings::load(st.db);
  if (!settings) return std::unexpected(settings.error());

  if (captured->duration_ms < 300) {
    log()->info("discarding a {}ms recording", captured->duration_ms);
    windows::hide_overlay(app);
    publish(app, Stage::Idle);
    st.release_busy();
    return {};
  }
  publish(app, Stage::Transcribing);

  material.duration_ms = static_cast<std::int64_t>(captured->duration_ms);
  material.peaks = pipeline::peaks(captured->samples);
  material.wav = audio::encode_wav(captured->samples);

  auto provider =
      db::providers::resolve_default(st.db, settings->default_transcription_provider_id);
  if (!provider) return std::unexpected(provider.error());
  auto encoded = ai::encode_for_preset(provider->preset, captured->samples);
  if (!encoded) return std::unexpected(encoded.error());
  ai::TranscribeRequest request{std::move(*encoded), *provider,        std::nullopt,
                                std::nullopt,        settings->polish, settings->layout};
  auto transcript = send(app, request);
  if (!transcript) return std::unexpected(transcript.error());
  material.text = transcript->output;

  if (auto delivered = deliver_on_blocking_thread(app, transcript->output); !delivered)
    return std::unexpected(delivered.error());

  auto words = static_cast<std::int64_t>(pipeline::word_count(transcript->transcript));
  if (auto usage = db::usage::insert(st.db, util::time::now_stored(), words,
                                     static_cast<std::int64_t>(captured->duration_ms));
      !usage) {
    log()->warn("usage: {}", usage.error().display());
  }

  if (keeps(settings->history_retention)) {
    db::NewTake take;
    take.folder_id = run.folder_id;
    take.transcript = transcript->output;
    take.output = transcript->output;
    take.duration_ms = material.duration_ms;
    take.latency_ms = elapsed_ms(run.started);
    take.transcription_model = provider->model;
    take.status = "ok";
    if (keeps(settings->recording_retention)) take.audio = material.wav;
    take.peaks = material.peaks;
    auto stored = store_take(app, std::move(take));
    if (!stored) return std::unexpected(stored.error());
    app.events.emit("quillowind://result", stored->to_value());
    app.events.emit("quillowind://data-changed", "history");
  }

  windows::hide_overlay(app);
  publish(app, Stage::Done, transcript->output);
  reset_after_done(app);
  st.release_busy();
  return {};
}

// The error take of a run that failed after its recording stopped.
void store_error_take(lib::App& app, const state::Recording& run, const Material& material,
                      const AppError& error) {
  std::string text = error.display();
  auto settings = db::settings::load(app.state->db);
  if (!settings || !keeps(settings->history_retention)) return;
  db::NewTake take;
  take.folder_id = run.folder_id;
  // A text that was recognised but could not be pasted is kept, so the user can still copy it.
  if (material.text) take.transcript = take.output = *material.text;
  take.duration_ms = material.duration_ms;
  take.latency_ms = elapsed_ms(run.started);
  take.transcription_model = "";
  take.status = "error";
  take.error = text;
  if (material.wav && keeps(settings->recording_retention)) take.audio = material.wav;
  take.peaks = material.peaks;
  (void)store_take(app, std::move(take));
  app.events.emit("quillowind://data-changed", "history");
}

}  // namespace

Result<void> start(lib::App& app) {
  auto& st = *app.state;
  if (!st.try_take_busy())
    return std::unexpected(AppError::message(lang::ui_is_chinese()
                                                 ? "上一次语音输入尚未结束"
                                                 : "A dictation run is already in progress."));
  {
    std::lock_guard lock(st.recording_mutex);
    st.opening = true;
    st.stop_pending = false;
    st.cancel_pending = false;
  }
  if (app.pipeline.set_recording_icon) app.pipeline.set_recording_icon(app, true);

  auto opened = [&]() -> Result<db::AppSettings> {
    auto settings = db::settings::load(st.db);
    if (!settings) return std::unexpected(settings.error());
    auto provider =
        db::providers::resolve_default(st.db, settings->default_transcription_provider_id);
    if (!provider) return std::unexpected(provider.error());
    if (provider->preset == ai::kBuiltInPresetId && provider->api_key.empty())
      return std::unexpected(AppError::service("sign_in_required", 401));
    auto t0 = Clock::now();
    if (auto mic = audio::start(st.audio, settings->input_device); !mic)
      return std::unexpected(mic.error());
    if (auto took = Clock::now() - t0; took > std::chrono::milliseconds(500))
      log()->warn("microphone took {} to open", describe_duration(took));
    return settings;
  }();
  if (!opened) {
    {
      std::lock_guard lock(st.recording_mutex);
      st.opening = false;
      st.stop_pending = false;
      st.cancel_pending = false;
    }
    // Busy stays taken until the failure path has torn this run down; a new run that slipped
    // in earlier would be torn down with it.
    fail(app, opened.error());
    return std::unexpected(opened.error());
  }

  const std::uint64_t run = st.runs.fetch_add(1) + 1;
  {
    std::lock_guard lock(st.recording_mutex);
    st.recording = state::Recording{opened->current_folder_id, Clock::now(), run};
  }
  publish(app, Stage::Recording);
  if (opened->show_overlay) windows::show_overlay(app);
  if (opened->cancel_shortcut) {
    auto text = std::string(util::text::trim_unicode(*opened->cancel_shortcut));
    if (!text.empty() && app.pipeline.register_cancel) app.pipeline.register_cancel(app, text);
  }
  app.rt.spawn([&app] { level_task(app); });
  watchdog(app, run);

  bool stop_now = false;
  bool cancel_now = false;
  {
    std::lock_guard lock(st.recording_mutex);
    st.opening = false;
    stop_now = std::exchange(st.stop_pending, false);
    cancel_now = std::exchange(st.cancel_pending, false);
  }
  // A cancel or a stop that came while the microphone was opening: the run ends now. A cancel
  // leaves no trace; after a stop the length rule decides whether anything is kept.
  if (cancel_now)
    cancel(app);
  else if (stop_now)
    app.rt.spawn([&app] { (void)finish(app); });
  return {};
}

Result<void> finish(lib::App& app) {
  auto& st = *app.state;
  std::optional<state::Recording> run;
  {
    std::lock_guard lock(st.recording_mutex);
    run.swap(st.recording);
    if (!run && st.opening) {
      st.stop_pending = true;
      return {};
    }
  }
  if (!run) {
    // Busy without a run: another finish is transcribing, or a microphone check runs.
    if (st.busy.load()) return {};
    // Nothing runs: tidy up whatever a lost run may have left (the microphone, the cancel
    // shortcut, the overlay) and show idle.
    cancel(app);
    return {};
  }

  unregister_cancel_shortcut(app);
  Material material;
  auto outcome = finish_run(app, *run, material);
  if (outcome) return {};
  store_error_take(app, *run, material, outcome.error());
  fail(app, outcome.error());
  return outcome;
}

void fail(lib::App& app, const AppError& error) {
  auto& st = *app.state;
  const std::string text = error.display();
  log()->error("dictation failed: {}", text);
  audio::cancel(st.audio);
  {
    std::lock_guard lock(st.recording_mutex);
    st.recording.reset();
  }
  std::optional<std::string> code;
  if (error.kind() == AppError::Kind::Service) code = error.code();
  publish(app, Stage::Error, text, code);
  st.release_busy();
  if (code == "unauthorized" || code == "sign_in_required") {
    windows::show_main(app);
    windows::navigate(app, "sign-in");
  } else if (code == "quota_exhausted") {
    windows::show_main(app);
    windows::navigate(app, "plans");
  }
  reset_after_error(app);
}

void cancel(lib::App& app) {
  auto& st = *app.state;
  {
    // Cancelling now would free the microphone while the start still opens it: the start
    // would then record with nobody owning it. The start cancels as soon as the run exists.
    std::lock_guard lock(st.recording_mutex);
    if (st.opening) {
      st.cancel_pending = true;
      return;
    }
  }
  audio::cancel(st.audio);
  {
    std::lock_guard lock(st.recording_mutex);
    st.recording.reset();
  }
  unregister_cancel_shortcut(app);
  windows::hide_overlay(app);
  publish(app, Stage::Idle);
  st.release_busy();
}

Result<void> toggle(lib::App& app) {
  if (app.state->meter->capturing.load()) return finish(app);
  return start(app);
}

void unregister_cancel_shortcut(lib::App& app) {
  if (app.pipeline.unregister_cancel) app.pipeline.unregister_cancel(app);
}

}  // namespace pipeline

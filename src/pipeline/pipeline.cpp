#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai/encode.hpp"
#include "ai/presets.hpp"
#include "ai/transcribe.hpp"
#include "app/app.hpp"
#include "app/gate.hpp"
#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "db/folders.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "db/usage.hpp"
#include "lang/lang.hpp"
#include "pipeline/text.hpp"
#include "recordings/spool.hpp"
#include "rt/reply.hpp"
#include "state/state.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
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
  // The microphone failed before it recorded anything: there is nothing to keep a take of.
  bool nothing_recorded = false;
  // When the database first refused to store the run's take because someone else held it; the
  // error take that may follow shares the same bound.
  std::optional<Clock::time_point> refused_since;
  // The recording as it was kept on disk while captured. It goes with the run once the take
  // is stored or is not to be kept, and stays for the next start to recover when the take
  // could not be stored: the user's speech outlives a database that refused it to the end.
  std::shared_ptr<recordings::Spool> spool;
};

// How often a wait for the provider looks whether the program has begun to quit.
constexpr std::chrono::milliseconds kQuitLook{100};

Result<void> finish_of(lib::App& app, std::optional<RunGate::Ticket> only);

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

Result<db::Take> insert_take(lib::App& app, db::NewTake& take) {
  take.folder_id = existing_folder(app, take.folder_id);
  auto stored = db::takes::insert(app.state->db, app.state->recordings_dir, take);
  // The category may have gone between the check and the insert.
  if (!stored && take.folder_id && !existing_folder(app, take.folder_id)) {
    take.folder_id.reset();
    stored = db::takes::insert(app.state->db, app.state->recordings_dir, take);
  }
  return stored;
}

// Stores the take. Another process that holds the database past the busy timeout (a backup, a
// command-line tool) would cost the user the text and the recording, so the take is tried
// again until the run's bound: `store_retry` after the first refusal, or during a quit the
// quit's own. Any other failure is final at once.
Result<db::Take> store_take(lib::App& app, db::NewTake take,
                            std::optional<Clock::time_point>& refused_since) {
  const auto& timings = app.pipeline.timings;
  for (;;) {
    auto stored = insert_take(app, take);
    if (stored || !stored.error().busy()) return stored;
    const auto now = Clock::now();
    if (!refused_since) {
      refused_since = now;
      log()->warn("the database is held by someone else; the take is tried again: {}",
                  stored.error().display());
    }
    const auto quit = app.gate->quitting();
    const auto last = quit ? *quit + timings.quit_store : *refused_since + timings.store_retry;
    if (now + timings.store_retry_pause >= last) {
      log()->error("the take could not be stored: the database stayed busy");
      return stored;
    }
    std::this_thread::sleep_for(timings.store_retry_pause);
  }
}

AppError recording_not_saved() {
  return AppError::message(lang::ui_is_chinese()
                               ? "文字已保存，但这次的录音未能保存。"
                               : "The text was kept, but the recording could not be saved.");
}

AppError quit_before_answer() {
  return AppError::provider(lang::ui_is_chinese()
                                ? "澜笺退出时服务尚未返回结果，请重新识别以获取文字"
                                : "The provider had not answered when Quillowind quit. "
                                  "Transcribe it again to get the text.");
}

// The provider's answer, or none when the program quits and the provider has not answered
// within the quit's bound: the user quit, and the recording goes into an error take instead.
// The request runs on the blocking pool so that this wait can end while it goes on; it owns
// what it sends, since it may outlive the run.
std::optional<Result<ai::Transcript>> answer_unless_quit(
    lib::App& app, std::shared_ptr<const ai::TranscribeRequest> request) {
  auto [reply, answer] = rt::reply_channel<Result<ai::Transcript>>();
  auto answering = std::make_shared<rt::ReplySender<Result<ai::Transcript>>>(std::move(reply));
  app.rt.spawn_blocking([&app, answering, request] {
    try {
      answering->send(send_to_provider(app, *request));
    } catch (const std::exception& e) {
      answering->send(std::unexpected(AppError::provider(e.what())));
    } catch (...) {
      answering->send(std::unexpected(AppError::provider("the transcription task failed")));
    }
  });
  for (;;) {
    auto until = Clock::now() + kQuitLook;
    const auto quit = app.gate->quitting();
    const auto give_up =
        quit ? *quit + app.pipeline.timings.quit_provider : Clock::time_point::max();
    until = std::min(until, give_up);
    auto answered = answer.wait_until(until);
    if (answered) return std::move(*answered);
    if (answered.error() == rt::NoReply::Closed)
      return std::unexpected(AppError::provider("the transcription task was dropped"));
    if (Clock::now() >= give_up) {
      log()->warn("the provider had not answered {} after the quit; the recording is kept",
                  describe_duration(app.pipeline.timings.quit_provider));
      return std::nullopt;
    }
  }
}

// Delivery blocks for a while (clipboard round trips, the keystroke on the main thread), so it
// runs on the blocking pool while this worker waits for it. Delivery bounds its own waits, so
// this one has no deadline of its own.
Result<void> deliver_on_blocking_thread(lib::App& app, const std::string& text) {
  auto [reply, answer] = rt::reply_channel<Result<void>>();
  // The pool takes copyable tasks; the one answering end travels behind a shared pointer.
  auto answering = std::make_shared<rt::ReplySender<Result<void>>>(std::move(reply));
  app.rt.spawn_blocking([&app, answering, text] {
    try {
      answering->send(app.pipeline.deliver ? app.pipeline.deliver(app, text) : deliver(app, text));
    } catch (const std::exception& e) {
      answering->send(
          std::unexpected(AppError::output(fmt::format("could not paste: {}", e.what()))));
    } catch (...) {
      answering->send(
          std::unexpected(AppError::output("could not paste: the delivery task failed")));
    }
  });
  auto delivered = answer.wait_until(Clock::time_point::max());
  if (!delivered)
    return std::unexpected(AppError::output("could not paste: the delivery task was dropped"));
  return std::move(*delivered);
}

// Steps of a finish from the stop of the microphone to the status "done". On failure the
// material gathered so far is left for the error take. A run that a cancel ends meanwhile
// stops at the next step that would show anything of it, and ends with success.
Result<void> finish_run(lib::App& app, RunGate::Finish& finishing, Material& material) {
  auto& st = *app.state;
  auto& gate = *app.gate;
  const auto& run = finishing.recording;
  const auto ticket = finishing.claim.ticket();
  // Until the gate hears that the microphone is stopped, a cancel waits: it would otherwise
  // free the microphone for a new run that this stop would then end.
  auto captured = audio::stop(st.audio);
  material.spool = recordings::take_under_way();
  if (!captured) return std::unexpected(captured.error());
  auto settings = db::settings::load(st.db);
  if (!settings) return std::unexpected(settings.error());

  // A recording cut short by its stream is not what the user meant to say: it is kept however
  // short, and never sent or pasted as if it were the whole.
  const bool cut_short = captured->stream_failure.has_value();
  if (!cut_short && captured->duration_ms < 300) {
    log()->info("discarding a {}ms recording", captured->duration_ms);
    windows::hide_overlay(app);
    publish(app, Stage::Idle);
    finishing.claim.release();
    return {};
  }
  // A cancel that waited for the stop ends the run before it shows anything more. Publishing
  // happens while the stop is still in progress, so a cancel that arrives meanwhile waits too
  // and is carried out right after; the peek only keeps the one that already waited from
  // flashing "transcribing" on the way to idle.
  if (!cut_short && !gate.cancel_waiting(ticket)) publish(app, Stage::Transcribing);
  if (gate.stopped(ticket) == Pending::Cancel) {
    cancel(app);
    return {};
  }

  material.duration_ms = static_cast<std::int64_t>(captured->duration_ms);
  // The take's file and its picture are built only once nothing the user waits for is left:
  // after the paste, or at the failure that ends the run. Neither the upload nor the paste
  // needs them, and for a long recording they take milliseconds. `sent` is the upload's own
  // audio, whose WAV bytes are the take's file.
  auto keep_recording = [&](audio::EncodedAudio* sent) {
    material.peaks = pipeline::peaks(captured->samples);
    if (captured->wav)
      material.wav = std::move(*captured->wav);
    else if (sent && !sent->opus)
      material.wav = std::move(sent->bytes);
    else
      material.wav = audio::encode_wav(captured->samples);
  };
  if (cut_short) {
    if (captured->samples.empty())
      material.nothing_recorded = true;
    else
      keep_recording(nullptr);
    return std::unexpected(audio::stream_failed(*captured));
  }

  auto provider =
      db::providers::resolve_default(st.db, settings->default_transcription_provider_id);
  if (!provider) {
    keep_recording(nullptr);
    return std::unexpected(provider.error());
  }
  auto encoded = ai::encode_captured(provider->preset, *captured);
  if (!encoded) {
    keep_recording(nullptr);
    return std::unexpected(encoded.error());
  }
  auto request = std::make_shared<ai::TranscribeRequest>(
      ai::TranscribeRequest{std::move(*encoded), *provider, std::nullopt, std::nullopt,
                            settings->polish, settings->layout});
  auto answer = answer_unless_quit(app, request);
  if (!answer) {
    // The abandoned request may still be reading its audio: the take's file is made afresh.
    keep_recording(nullptr);
    return std::unexpected(quit_before_answer());
  }
  auto& transcript = *answer;
  if (!transcript) {
    keep_recording(&request->audio);
    return std::unexpected(transcript.error());
  }
  // Whatever the provider answered, no more goes on than a recording this long could hold.
  const bool cut = bound_transcript(*transcript, material.duration_ms);
  material.text = transcript->output;

  // The paste cannot be taken back, so the run settles before it: cancelled while it
  // transcribed, it pastes nothing; once settled, a cancel finds nothing left to end, and the
  // text that reaches the user's document gets its usage row, its take and "done".
  if (!gate.settle(ticket)) return {};
  if (auto delivered = deliver_on_blocking_thread(app, transcript->output); !delivered) {
    keep_recording(&request->audio);
    return std::unexpected(delivered.error());
  }
  keep_recording(&request->audio);

  record_usage(app, util::time::now_stored(),
               static_cast<std::int64_t>(pipeline::word_count(transcript->transcript)),
               static_cast<std::int64_t>(captured->duration_ms));

  if (keeps(settings->history_retention)) {
    db::NewTake take;
    if (material.spool) take.id = material.spool->id();
    take.folder_id = run.folder_id;
    take.transcript = transcript->output;
    take.output = transcript->output;
    take.duration_ms = material.duration_ms;
    take.latency_ms = elapsed_ms(run.started);
    take.transcription_model = provider->model;
    take.status = "ok";
    // Said beside the text, never in it: the text is what was pasted.
    if (cut) take.error = std::string(cut_note(*provider));
    if (keeps(settings->recording_retention)) take.audio = material.wav;
    take.peaks = material.peaks;
    const bool wants_recording = take.audio.has_value();
    auto stored = store_take(app, std::move(take), material.refused_since);
    if (!stored) return std::unexpected(stored.error());
    if (material.spool) material.spool->remove();
    app.events.emit("quillowind://result", stored->to_value());
    app.events.emit("quillowind://data-changed", "history");
    // The text is pasted and stored, but the recording the take should keep was not written
    // (why is in the log): no success, so that the user is not left believing it is kept.
    if (wants_recording && !stored->audio_file) {
      windows::hide_overlay(app);
      fail(app, recording_not_saved(), ticket);
      return {};
    }
  }

  windows::hide_overlay(app);
  publish(app, Stage::Done, transcript->output);
  reset_after_done(app);
  finishing.claim.release();
  return {};
}

// The error take of a run that failed after its recording stopped.
void store_error_take(lib::App& app, const state::Recording& run, Material& material,
                      const AppError& error) {
  if (material.nothing_recorded) return;
  std::string text = error.display();
  auto settings = db::settings::load(app.state->db);
  if (!settings) {
    // Whether the user keeps a history cannot be read: the next start decides.
    if (material.spool) material.spool->keep();
    return;
  }
  if (!keeps(settings->history_retention)) return;
  db::NewTake take;
  if (material.spool) take.id = material.spool->id();
  take.folder_id = run.folder_id;
  // A text that was recognised but could not be pasted is kept, so the user can still copy it.
  if (material.text) take.transcript = take.output = *material.text;
  take.duration_ms = material.duration_ms;
  take.latency_ms = elapsed_ms(run.started);
  take.transcription_model = "";
  take.status = "error";
  take.error = text;
  // Kept whatever the recordings' setting: without it the take could never be transcribed
  // again. The retention sweep leaves it until then.
  if (material.wav) take.audio = material.wav;
  take.peaks = material.peaks;
  // The page offers the failed take for another try only when it learns the take was stored,
  // with its recording; a failed insert leaves it nothing to offer.
  if (auto stored = store_take(app, std::move(take), material.refused_since)) {
    if (material.spool) material.spool->remove();
    app.events.emit("quillowind://result", stored->to_value());
  } else if (material.spool) {
    log()->warn("the recording is left for the next start to keep");
    material.spool->keep();
  }
  app.events.emit("quillowind://data-changed", "history");
}

}  // namespace

Result<db::Provider> dictation_provider(lib::App& app, const db::AppSettings& settings) {
  auto provider =
      db::providers::resolve_default(app.state->db, settings.default_transcription_provider_id);
  if (!provider) return std::unexpected(provider.error());
  if (provider->preset == ai::kBuiltInPresetId && provider->api_key.empty())
    return std::unexpected(AppError::service("sign_in_required", 401));
  return provider;
}

Result<ai::Transcript> send_to_provider(lib::App& app, const ai::TranscribeRequest& request) {
  if (app.pipeline.transcribe) return app.pipeline.transcribe(app.state->http, request);
  return ai::transcribe::transcribe(app.state->http, request);
}

void record_usage(lib::App& app, std::string_view created_at, std::int64_t words,
                  std::int64_t duration_ms) {
  if (auto usage = db::usage::insert(app.state->db, created_at, words, duration_ms); !usage)
    log()->warn("usage: {}", usage.error().display());
}

Result<void> start(lib::App& app) {
  auto& st = *app.state;
  auto& gate = *app.gate;
  // Released on every way out of this function, unless the run is under way by then.
  auto claim = gate.claim(Owner::Dictation);
  // The program ends once the run under way is kept; a new one would be cut off.
  if (!claim && (gate.quitting() || gate.refusing_new()))
    return std::unexpected(AppError::message(lang::ui_is_chinese()
                                                 ? "澜笺正在退出，不再开始新的语音输入"
                                                 : "Quillowind is quitting and takes no new "
                                                   "dictation."));
  if (!claim && gate.closed()) {
    // The restart into an update would end the run, and what was said would be lost. The key
    // the user pressed gets an answer where a failed start shows one; its code tells the page
    // that it is an answer to that press, not a run's failure, and goes with the next idle.
    const auto refused = refused_for_update();
    log()->info("a dictation start was refused: an update is being installed");
    publish(app, Stage::Error, refused.display(), std::string(kUpdateInstallingCode));
    reset_after_error(app);
    return std::unexpected(refused);
  }
  if (!claim)
    return std::unexpected(AppError::message(lang::ui_is_chinese()
                                                 ? "上一次语音输入尚未结束"
                                                 : "A dictation run is already in progress."));
  const auto ticket = claim.ticket();
  if (app.pipeline.set_recording_icon) app.pipeline.set_recording_icon(app, true);

  auto opened = [&]() -> Result<db::AppSettings> {
    auto settings = db::settings::load(st.db);
    if (!settings) return std::unexpected(settings.error());
    auto provider = dictation_provider(app, *settings);
    if (!provider) return std::unexpected(provider.error());
    // A stream that fails ends this run at once, as a failure; the audio thread that tells
    // must not wait for the run's end, so the finish runs on a worker.
    auto on_lost = [&app, ticket](const std::string&) {
      app.rt.spawn([&app, ticket] { (void)finish_of(app, ticket); });
    };
    // What is said goes to disk as it comes, so that a crash costs at most its last second.
    // Without the file the run goes on: only a crash would then cost more of it.
    auto spool =
        recordings::Spool::create(st.recordings_dir, util::uuid_v4(), audio::encode_wav({}));
    if (!spool) log()->warn("{}", spool.error().display());
    recordings::set_under_way(spool ? std::move(*spool) : nullptr);
    auto t0 = Clock::now();
    // The upload's file is built while the user speaks, so the stop has little left to do.
    if (auto mic = audio::start(st.audio, settings->input_device, ai::uses_opus(provider->preset),
                                std::move(on_lost));
        !mic)
      return std::unexpected(mic.error());
    if (auto took = Clock::now() - t0; took > std::chrono::milliseconds(500))
      log()->warn("microphone took {} to open", describe_duration(took));
    return settings;
  }();
  if (!opened) {
    (void)recordings::take_under_way();
    // The microphone stays held until the failure path has torn this run down; a new run
    // that slipped in earlier would be torn down with it.
    fail(app, opened.error(), ticket);
    return std::unexpected(opened.error());
  }

  const std::uint64_t run = gate.opened(ticket, opened->current_folder_id, Clock::now());
  publish(app, Stage::Recording);
  if (opened->show_overlay) windows::show_overlay(app);
  if (opened->cancel_shortcut) {
    auto text = std::string(util::text::trim_unicode(*opened->cancel_shortcut));
    if (!text.empty() && app.pipeline.register_cancel) app.pipeline.register_cancel(app, text);
  }
  app.rt.spawn([&app] { level_task(app); });
  watchdog(app, run);

  // A stop or a cancel that came during the start waited until the run was fully shown, so
  // that it takes down everything the start put up. A cancel leaves no trace; after a stop
  // the length rule decides whether anything is kept.
  switch (gate.started(claim.keep())) {
    case Pending::Cancel:
      cancel(app);
      break;
    case Pending::Stop:
      app.rt.spawn([&app] { (void)finish(app); });
      break;
    case Pending::None:
      break;
  }
  return {};
}

namespace {

// The stop of the run that `only` holds, or, with none, of whatever run records.
Result<void> finish_of(lib::App& app, std::optional<RunGate::Ticket> only) {
  auto finishing = app.gate->take_for_finish(only);
  if (!finishing) {
    // Nothing holds the microphone: tidy whatever a lost run may have left (the microphone,
    // the cancel shortcut, the overlay) and show idle. Otherwise a start runs this stop once
    // it has completed, or another finish, a cancel or a microphone check holds the microphone.
    if (finishing.error() == NoRun::Free) cancel(app);
    return {};
  }

  unregister_cancel_shortcut(app);
  Material material;
  auto outcome = finish_run(app, *finishing, material);
  if (outcome) return {};
  // A run that a cancel ended while it transcribed leaves no trace, not even of its failure.
  if (!app.gate->settle(finishing->claim.ticket())) return {};
  store_error_take(app, finishing->recording, material, outcome.error());
  fail(app, outcome.error(), finishing->claim.ticket());
  return outcome;
}

}  // namespace

Result<void> finish(lib::App& app) {
  return finish_of(app, std::nullopt);
}

void fail(lib::App& app, const AppError& error, RunGate::Ticket run) {
  auto& st = *app.state;
  const std::string text = error.display();
  // A cancel already ended this run and may have let a new one start: nothing here is this
  // run's to touch any more.
  if (!app.gate->settle(run)) {
    log()->info("a cancelled run ended with: {}", text);
    return;
  }
  log()->error("dictation failed: {}", text);
  audio::cancel(st.audio);
  std::optional<std::string> code;
  if (error.kind() == AppError::Kind::Service) code = error.code();
  publish(app, Stage::Error, text, code);
  app.gate->release(run);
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
  // The cancel's own hold, taken over from the run it ends, keeps new runs out until the
  // tidy-up is done. None when a start or a stop is operating the microphone (it carries the
  // cancel out as soon as its step is done), when the run is already ending, or when a
  // microphone check holds the microphone.
  auto tidy = app.gate->cancel_or_defer();
  if (!tidy) return;
  audio::cancel(app.state->audio);
  // Nothing of a cancelled recording stays, not even on disk.
  (void)recordings::take_under_way();
  unregister_cancel_shortcut(app);
  windows::hide_overlay(app);
  publish(app, Stage::Idle);
  tidy.release();
}

Result<void> toggle(lib::App& app) {
  if (app.state->meter->capturing.load()) return finish(app);
  return start(app);
}

void unregister_cancel_shortcut(lib::App& app) {
  if (app.pipeline.unregister_cancel) app.pipeline.unregister_cancel(app);
}

}  // namespace pipeline

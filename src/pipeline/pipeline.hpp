// One dictation, from the first key press to the text at the cursor. Every operation runs on an
// async worker; the run gate (`App.gate`) is the only admission control between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/transcribe.hpp"
#include "app/gate.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"

namespace lib {
struct App;
}

namespace pipeline {

// Claims the microphone, opens it and shows that the application is listening.
Result<void> start(lib::App& app);
// Stops the microphone, transcribes, delivers the text at the cursor and stores the usage row
// and the take. A failure from the stop onward has already gone through the failure path.
Result<void> finish(lib::App& app);
// The common failure path of the run holding `run`: error status, microphone closed, the hold
// released. A run that a cancel has already ended fails without a trace.
void fail(lib::App& app, const AppError& error, RunGate::Ticket run);
// Abandons whatever dictation runs, without a trace. While a start is opening the microphone
// or a finish is stopping it, that operation carries the cancel out when its step is done. A
// run whose text is being pasted is past cancelling: it ends as delivered.
void cancel(lib::App& app);
// finish while the microphone captures, else start.
Result<void> toggle(lib::App& app);
// Removes the run's temporary cancel shortcut; every failure is dropped.
void unregister_cancel_shortcut(lib::App& app);

// Puts the text at the cursor of the focused application through the clipboard, then puts the
// clipboard's previous text back. Blocking: runs on a blocking-task thread.
Result<void> deliver(lib::App& app, const std::string& text);

// The default provider a recording goes to, refused before anything is recorded or sent when it
// is the built-in service and nobody is signed in. Shared by the dictation and the
// re-transcription.
Result<db::Provider> dictation_provider(lib::App& app, const db::AppSettings& settings);

// Sends a recording to the provider: the transcription client, or the stand-in a test set in
// the application's hooks. Shared by the dictation and the re-transcription.
Result<ai::Transcript> send_to_provider(lib::App& app, const ai::TranscribeRequest& request);
// The usage row of a text that the provider delivered. A failure costs the text nothing: it is
// logged as a warning, and the caller goes on.
void record_usage(lib::App& app, std::string_view created_at, std::int64_t words,
                  std::int64_t duration_ms);

// The timers that accompany a run.
void level_task(lib::App& app);
void watchdog(lib::App& app, std::uint64_t run);
void reset_after_done(lib::App& app);
void reset_after_error(lib::App& app);

}  // namespace pipeline

// The dictation's durations, its two outward steps (replaceable so that tests can shorten the
// waits and stand in for the provider and the focused application) and its reach into the
// features above it. The application handle holds them by value, so they live below the
// features, in the handle's own layer; the names stay the pipeline's.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ai/transcribe.hpp"
#include "error/error.hpp"
#include "util/http.hpp"

namespace lib {
struct App;
}

namespace pipeline {

struct Timings {
  std::chrono::milliseconds level_period{60};
  std::chrono::milliseconds watchdog{295'000};
  std::chrono::milliseconds done_reset{900};
  std::chrono::milliseconds error_reset{2'600};
  // Delivery: from the text on the clipboard to the keystroke, the longest wait for the main
  // thread, and from the keystroke to the old text put back.
  std::chrono::milliseconds paste_settle{60};
  std::chrono::milliseconds main_wait{5'000};
  std::chrono::milliseconds restore_delay{180};
  // A target that asked for the text is given this long to fetch it before the old text goes
  // back regardless.
  std::chrono::milliseconds fetch_grace{1'500};
  // A quit keeps the dictation under way, within bounds counted from the quit: the provider
  // has `quit_provider` to answer (a short dictation's answer comes within seconds; after that
  // the error take keeps the recording for another try), no new attempt to store the take
  // begins after `quit_store`, and after `quit_limit` the program ends whatever the run is
  // doing. An attempt to store waits up to the database's busy timeout (5 s), so the three
  // leave room for each other.
  std::chrono::milliseconds quit_provider{10'000};
  std::chrono::milliseconds quit_store{20'000};
  std::chrono::milliseconds quit_limit{30'000};
  // A take that the database refuses because another process holds it is tried again, with
  // this pause between attempts, until this long after the first refusal: its recording and
  // text are lost with it.
  std::chrono::milliseconds store_retry{30'000};
  std::chrono::milliseconds store_retry_pause{500};
};

using TranscribeFn =
    std::function<Result<ai::Transcript>(const http::Client&, const ai::TranscribeRequest&)>;
using DeliverFn = std::function<Result<void>(lib::App&, const std::string&)>;
using RecordingIconFn = std::function<void(lib::App&, bool recording)>;
using RegisterCancelFn = std::function<void(lib::App&, const std::string& accelerator)>;
using UnregisterCancelFn = std::function<void(lib::App&)>;

struct Hooks {
  Timings timings{};
  TranscribeFn transcribe{};  // unset: the real transcription client
  DeliverFn deliver{};        // unset: delivery at the cursor

  // The tray and the shortcuts sit above the pipeline and call into it, so the pipeline
  // reaches them only through these, which lib sets up at start-up. Unset ones are skipped.
  RecordingIconFn set_recording_icon{};    // the tray's icon while a run owns the microphone
  RegisterCancelFn register_cancel{};      // the run's temporary cancel shortcut
  UnregisterCancelFn unregister_cancel{};  // ... taken away again; failures are dropped
};

}  // namespace pipeline

// The dictation's durations and its two outward steps, replaceable so that tests can shorten
// the waits and stand in for the provider and the focused application.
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
};

using TranscribeFn =
    std::function<Result<ai::Transcript>(const http::Client&, const ai::TranscribeRequest&)>;
using DeliverFn = std::function<Result<void>(lib::App&, const std::string&)>;

struct Hooks {
  Timings timings{};
  TranscribeFn transcribe{};  // unset: the real transcription client
  DeliverFn deliver{};        // unset: delivery at the cursor
};

}  // namespace pipeline

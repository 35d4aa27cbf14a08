// The microphone check: a short recording the user makes from the settings page to hear what
// the microphone picks up. A check holds the microphone through the run gate exactly as a
// dictation does, so the two exclude each other, and each side releases only its own hold: a
// dictation's cancel never closes a check's microphone, and a check's end never ends a run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "error/error.hpp"

namespace lib {
struct App;
}

namespace mic_check {

struct Timings {
  std::chrono::milliseconds level_period{60};
  // A check the page never stops (a closed window, a lost page) gives the microphone back.
  std::chrono::milliseconds auto_stop{30'000};
  // How long the commands wait for the audio thread.
  std::chrono::milliseconds audio_wait{audio::kReplyWait};
};

// The running check, shared by the two commands and the check's tasks. Built with the state.
class Checks {
 public:
  Checks() = default;
  Checks(const Checks&) = delete;
  Checks& operator=(const Checks&) = delete;

  // The running check's generation, 0 when none runs. It is the check's own hold of the run
  // gate, so generations are never 0, never repeat, and release exactly that hold. Every test
  // and change of it is atomic: whichever of a stop and the auto-stop changes it first ends the
  // check, and the other then does nothing.
  std::atomic<std::uint64_t> generation{0};
  Timings timings{};
};

// Claims the microphone for a check, opens `device` (none: the system default) and starts the
// level and auto-stop tasks. Fails with the busy text while a dictation or another check holds
// the microphone, and with the microphone's own error (the hold given back) when it cannot open.
// Main thread (a synchronous command): waits for the audio thread, at most its reply limit.
Result<void> start(lib::App& app, std::optional<std::string> device);

// Ends the running check: with `keep`, the WAV file of what it heard; without, the recording
// is dropped and the answer is empty. No check running: empty, and nothing is touched (the
// microphone stays with whoever holds it). Main thread, like start.
Result<std::vector<std::uint8_t>> stop(lib::App& app, bool keep);

// The check's tasks for `generation`: the live level every period while that check runs, then
// one last 0; and the end of that check if it still runs once the auto-stop time has passed.
void level_task(lib::App& app, std::uint64_t generation);
void auto_stop(lib::App& app, std::uint64_t generation);

}  // namespace mic_check

#include "mic_check/mic_check.hpp"

#include <memory>
#include <utility>

#include "app/app.hpp"
#include "app/gate.hpp"
#include "audio/wav.hpp"
#include "lang/lang.hpp"
#include "rt/events.hpp"
#include "rt/runtime.hpp"
#include "state/state.hpp"
#include "util/logger.hpp"

namespace mic_check {
namespace {

constexpr auto kLevelEvent = "quillowind://mic-check-level";

auto log() {
  return logging::get("quillowind_lib::mic_check");
}

AppError busy() {
  return AppError::message(lang::ui_is_chinese() ? "请先结束正在进行的语音输入"
                                                 : "Finish the dictation in progress first.");
}

AppError not_ready() {
  return AppError::runtime("the microphone check is not set up");
}

// While `generation` runs, its level now and the next round after a period; once it no longer
// runs, one 0 so that the page's meter comes to rest. A failed emission changes nothing.
void level_round(lib::App& app, std::shared_ptr<Checks> checks, std::uint64_t generation) {
  if (checks->generation.load() != generation) {
    app.events.emit(kLevelEvent, 0.0);
    return;
  }
  app.events.emit(kLevelEvent, static_cast<double>(app.state->meter->level()));
  const auto period = checks->timings.level_period;
  app.rt.after(period, [&app, checks = std::move(checks), generation]() mutable {
    level_round(app, std::move(checks), generation);
  });
}

// Ends the check of `generation` if it is still the one running: the generation goes to 0 only
// while it still holds that value, so a newer check, or one a stop has already ended, is left
// alone. The microphone is closed before the hold is given back, so a dictation that takes the
// free microphone finds it closed.
bool end_if_running(lib::App& app, Checks& checks, std::uint64_t generation) {
  std::uint64_t expected = generation;
  if (!checks.generation.compare_exchange_strong(expected, 0)) return false;
  audio::cancel(app.state->audio, checks.timings.audio_wait);
  app.gate->release(generation);
  return true;
}

}  // namespace

Result<void> start(lib::App& app, std::optional<std::string> device) {
  if (!app.mic_check || !app.gate || !app.state) return std::unexpected(not_ready());
  auto& checks = *app.mic_check;
  // Given back on every way out unless the check is under way.
  auto claim = app.gate->claim(pipeline::Owner::Check);
  if (!claim) return std::unexpected(app.gate->closed() ? pipeline::refused_for_update() : busy());
  // A start that times out has a cancel queued behind it, so a microphone that opens late is
  // closed again rather than left open with nobody holding it.
  if (auto opened = audio::start(app.state->audio, std::move(device), checks.timings.audio_wait);
      !opened)
    return std::unexpected(opened.error());
  const auto generation = claim.keep();
  checks.generation.store(generation);
  app.rt.spawn([&app, generation] { level_task(app, generation); });
  auto_stop(app, generation);
  return {};
}

Result<std::vector<std::uint8_t>> stop(lib::App& app, bool keep) {
  if (!app.mic_check || !app.gate || !app.state) return std::unexpected(not_ready());
  auto& checks = *app.mic_check;
  const auto generation = checks.generation.exchange(0);
  if (generation == 0) return std::vector<std::uint8_t>{};
  if (!keep) {
    audio::cancel(app.state->audio, checks.timings.audio_wait);
    app.gate->release(generation);
    return std::vector<std::uint8_t>{};
  }
  auto captured = audio::stop(app.state->audio, checks.timings.audio_wait);
  app.gate->release(generation);
  if (!captured) return std::unexpected(captured.error());
  // A recording cut short says nothing about the microphone's sound: the user hears why instead.
  if (captured->stream_failure) return std::unexpected(audio::stream_failed(*captured));
  return audio::encode_wav(captured->samples);
}

void level_task(lib::App& app, std::uint64_t generation) {
  if (!app.mic_check) return;
  level_round(app, app.mic_check, generation);
}

void auto_stop(lib::App& app, std::uint64_t generation) {
  auto checks = app.mic_check;
  if (!checks) return;
  app.rt.after(checks->timings.auto_stop, [&app, checks, generation] {
    if (end_if_running(app, *checks, generation))
      log()->info(
          "a microphone check ran for {}s without being stopped; it was ended",
          std::chrono::duration_cast<std::chrono::seconds>(checks->timings.auto_stop).count());
  });
}

}  // namespace mic_check

// The short-lived tasks that accompany a run: the live level, the watchdog and the two resets.
#include <chrono>

#include "app/app.hpp"
#include "app/gate.hpp"
#include "pipeline/pipeline.hpp"
#include "rt/events.hpp"
#include "state/state.hpp"
#include "util/logger.hpp"
#include "util/memory.hpp"
#include "windows/windows.hpp"

namespace pipeline {
namespace {

constexpr auto kLevelEvent = "quillowind://level";

// The windows draw whatever level arrives; the last one must be 0 so the meter comes to rest.
void level_tick(lib::App& app) {
  const auto& meter = *app.state->meter;
  if (!meter.capturing.load()) {
    app.events.emit(kLevelEvent, 0.0);
    return;
  }
  app.events.emit(kLevelEvent, static_cast<double>(meter.level()));
  app.rt.after(app.pipeline.timings.level_period, [&app] { level_tick(app); });
}

// A reset left over from an earlier run must not touch a newer one: it acts only when nothing
// owns the microphone.
void reset_if_quiet(lib::App& app) {
  auto& st = *app.state;
  if (app.gate->busy() || st.meter->capturing.load()) return;
  windows::hide_overlay(app);
  st.set_status(state::Status{state::Stage::Idle, std::nullopt, std::nullopt});
  // A run frees its samples, its recording and its request, and the page's history is fetched
  // again after it: buffers of hundreds of kilobytes, freed on several threads between blocks
  // that live on. The allocator would keep that space, so a tray program dictating for weeks
  // would grow with every few runs; once the run is over it goes back.
  util::memory::release_free();
}

}  // namespace

void level_task(lib::App& app) {
  level_tick(app);
}

void watchdog(lib::App& app, std::uint64_t run) {
  const auto limit = app.pipeline.timings.watchdog;
  app.rt.after(limit, [&app, run, limit] {
    if (!app.state->meter->capturing.load()) return;
    if (app.gate->recording_run() != run) return;
    logging::get("quillowind_lib::pipeline")
        ->warn("recording hit the {}s limit; stopping it",
               std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    (void)finish(app);
  });
}

void reset_after_done(lib::App& app) {
  app.rt.after(app.pipeline.timings.done_reset, [&app] { reset_if_quiet(app); });
}

void reset_after_error(lib::App& app) {
  app.rt.after(app.pipeline.timings.error_reset, [&app] { reset_if_quiet(app); });
}

}  // namespace pipeline

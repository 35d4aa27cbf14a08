#include "lib/quit.hpp"

#include <chrono>

#include "app/gate.hpp"
#include "db/checkpoint.hpp"
#include "pipeline/pipeline.hpp"
#include "rt/main_thread.hpp"
#include "tray/tray.hpp"
#include "util/logger.hpp"

namespace lib {

CommandsUnderWay::Mark::Mark(CommandsUnderWay& counter) : counter_(counter) {
  std::lock_guard lock(counter_.mutex_);
  ++counter_.count_;
}

CommandsUnderWay::Mark::~Mark() {
  {
    std::lock_guard lock(counter_.mutex_);
    --counter_.count_;
  }
  counter_.none_left_.notify_all();
}

bool CommandsUnderWay::wait_until_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void request_quit(App& app) {
  auto log = logging::get(logging::kAppTarget);
  // Before the setup step there is no run to keep.
  if (!app.gate) return app.shell.quit(0);
  const auto now = std::chrono::steady_clock::now();
  switch (app.gate->quit(now)) {
    case pipeline::Quit::Now:
      return app.shell.quit(0);
    case pipeline::Quit::Repeated:
      log->info("asked to quit again; the quit under way goes on");
      return;
    case pipeline::Quit::Keep:
      break;
  }
  log->info("quitting once the dictation under way is kept");
  tray::show_quitting(app);
  app.events.emit("quillowind://quitting", true);
  // A recording stops as a stop would; a run past its recording goes on by itself. Either way
  // its waits for the provider and the database are bounded by the quit from now on.
  app.rt.spawn([&app] { (void)pipeline::finish(app); });
  const auto limit = app.pipeline.timings.quit_limit;
  app.rt.spawn_blocking([&app, deadline = now + limit, limit] {
    if (!app.gate->wait_free(deadline))
      logging::get(logging::kAppTarget)
          ->warn("quitting without the dictation under way: it was not kept within {} ms",
                 limit.count());
    app.rt.main().post([&app] { app.shell.quit(0); });
  });
}

void settle_storage(App& app, std::chrono::milliseconds limit) {
  if (!app.state) return;  // the setup step never opened the database
  // A dictation still holding the microphone is one the quit could not keep in time.
  const bool dictating = app.gate && app.gate->holder() == pipeline::Owner::Dictation;
  const bool settled = !dictating && (!app.under_way || app.under_way->wait_until_none(limit));
  // With work still under way, what has been committed is copied without waiting for its locks;
  // what it writes later stays in the log, where the next start finds it.
  const auto mode = settled ? db::Checkpoint::Truncate : db::Checkpoint::Passive;
  if (auto done = db::checkpoint(app.state->db, mode); !done)
    logging::get(logging::kAppTarget)
        ->warn("the database file could not take in its write-ahead log at the quit: {}",
               done.error().display());
}

}  // namespace lib

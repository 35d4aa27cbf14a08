#include "lib/quit.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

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
  // The run gets the quit's limit less what the steps after it need: the program ends within
  // the limit, everything included.
  const auto limit = app.pipeline.timings.quit_limit - app.pipeline.timings.quit_limit / 15;
  app.rt.spawn_blocking([&app, deadline = now + limit, limit] {
    if (!app.gate->wait_free(deadline))
      logging::get(logging::kAppTarget)
          ->warn("quitting without the dictation under way: it was not kept within {} ms",
                 limit.count());
    app.rt.main().post([&app] { app.shell.quit(0); });
  });
}

std::chrono::steady_clock::time_point quit_deadline(const App& app) {
  const auto asked = app.gate ? app.gate->quitting() : std::nullopt;
  return asked.value_or(std::chrono::steady_clock::now()) + app.pipeline.timings.quit_limit;
}

void settle_storage(App& app, std::chrono::milliseconds limit,
                    std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  if (!app.state) return;  // the setup step never opened the database
  const auto left = [deadline] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
  };
  // A dictation still holding the microphone is one the quit could not keep in time.
  const bool dictating = app.gate && app.gate->holder() == pipeline::Owner::Dictation;
  const bool settled =
      !dictating && (!app.under_way || app.under_way->wait_until_none(std::min(limit, left())));
  // With work still under way, or no time left to wait for the locks of others, what has been
  // committed is copied without waiting; what it writes later stays in the log, where the next
  // start finds it. A truncating copy waits for the others' locks only as long as the quit may
  // still take, so a database another program holds does not keep the program past it.
  const milliseconds wait = left();
  const auto mode =
      settled && wait > milliseconds(0) ? db::Checkpoint::Truncate : db::Checkpoint::Passive;
  if (auto done = db::checkpoint(app.state->db, mode, wait); !done)
    logging::get(logging::kAppTarget)
        ->warn("the database file could not take in its write-ahead log at the quit: {}",
               done.error().display());
}

}  // namespace lib

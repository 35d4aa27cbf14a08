#include "lib/quit.hpp"

#include "app/gate.hpp"
#include "db/checkpoint.hpp"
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

void settle_storage(App& app, std::chrono::milliseconds limit) {
  if (!app.state) return;  // the setup step never opened the database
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

/*
 * Implements the shortcut facility as id sets under one mutex. registered_ holds the grabs, taken_
 * holds ids another application owns, and calls_ logs every register and unregister attempt in
 * order, failed ones included. fire() reaches the handler only for registered ids.
 */
#include "fakes/fake_global_shortcuts.hpp"

namespace fakes {

Result<void> FakeGlobalShortcuts::register_shortcut(const platform::Accelerator& accelerator) {
  std::function<void(const platform::Accelerator&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_register_;
  }
  // The hook is copied under the lock and run without it, so it may call back into this fake. It
  // runs before anything is logged, so a hook that throws leaves no call recorded.
  if (hook) hook(accelerator);
  std::lock_guard lock(mutex_);
  const auto id = accelerator.id();
  calls_.push_back("register " + std::to_string(id));
  // taken_ is checked first, so an id that is both taken and registered reports kTakenElsewhere.
  if (taken_.contains(id)) return std::unexpected(AppError::runtime(platform::kTakenElsewhere));
  if (!registered_.insert(id).second)
    return std::unexpected(AppError::runtime(platform::kAlreadyRegistered));
  return {};
}

Result<void> FakeGlobalShortcuts::unregister(const platform::Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  const auto id = accelerator.id();
  calls_.push_back("unregister " + std::to_string(id));
  if (registered_.erase(id) == 0)
    return std::unexpected(AppError::runtime("the shortcut is not registered"));
  return {};
}

Result<void> FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister all");
  // When failing, registered_ keeps its ids, so fire() still delivers them.
  if (fail_unregister_all_) return std::unexpected(AppError::runtime("the display went away"));
  registered_.clear();
  return {};
}

void FakeGlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeGlobalShortcuts::take_elsewhere(const platform::Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  taken_.insert(accelerator.id());
}

void FakeGlobalShortcuts::fail_unregister_all(bool fail) {
  std::lock_guard lock(mutex_);
  fail_unregister_all_ = fail;
}

void FakeGlobalShortcuts::on_register(std::function<void(const platform::Accelerator&)> hook) {
  std::lock_guard lock(mutex_);
  on_register_ = std::move(hook);
}

bool FakeGlobalShortcuts::fire(const platform::Accelerator& accelerator,
                               platform::ShortcutState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!registered_.contains(accelerator.id()) || !handler_) return false;
    handler = handler_;
  }
  // Called outside the lock, so the handler may register or unregister from inside the event.
  handler(accelerator.id(), state);
  return true;
}

std::set<std::uint32_t> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeGlobalShortcuts::holds(const platform::Accelerator& accelerator) const {
  std::lock_guard lock(mutex_);
  return registered_.contains(accelerator.id());
}

std::vector<std::string> FakeGlobalShortcuts::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace fakes

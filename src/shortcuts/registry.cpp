/*
 * Keeps the process's shortcut state in three independent parts, the action map, the cancel text
 * and the refused text, each behind its own mutex so that one part never waits on another. Every
 * getter copies its value under the lock and returns the copy, so callers never hold a reference
 * into guarded data.
 */
#include "shortcuts/registry.hpp"

#include <utility>

namespace shortcuts {

// The presses queue must be made with make_shared because SerialQueue::post calls
// shared_from_this, which needs a shared owner.
Registry::Registry(std::shared_ptr<platform::ModifierListener> single_key_source)
    : single_key_(std::make_shared<modifier_key::Listener>(std::move(single_key_source))),
      presses_(std::make_shared<SerialQueue>()) {}

void Registry::set_actions(ActionMap actions) {
  std::lock_guard lock(actions_mutex_);
  actions_ = std::move(actions);
}

void Registry::insert_action(std::uint32_t id, ShortcutAction action) {
  std::lock_guard lock(actions_mutex_);
  actions_[id] = action;
}

void Registry::remove_action(std::uint32_t id) {
  std::lock_guard lock(actions_mutex_);
  actions_.erase(id);
}

std::optional<ShortcutAction> Registry::action_of(std::uint32_t id) const {
  std::lock_guard lock(actions_mutex_);
  auto it = actions_.find(id);
  if (it == actions_.end()) return std::nullopt;
  return it->second;
}

ActionMap Registry::actions() const {
  std::lock_guard lock(actions_mutex_);
  return actions_;
}

void Registry::set_cancel(std::string text) {
  std::lock_guard lock(cancel_mutex_);
  cancel_ = std::move(text);
}

std::optional<std::string> Registry::take_cancel() {
  std::lock_guard lock(cancel_mutex_);
  // std::exchange empties cancel_ and returns the old text in one locked step, so two callers can
  // never both get the same shortcut to unregister.
  return std::exchange(cancel_, std::nullopt);
}

std::optional<std::string> Registry::cancel() const {
  std::lock_guard lock(cancel_mutex_);
  return cancel_;
}

void Registry::set_refused(std::optional<std::string> text) {
  std::lock_guard lock(refused_mutex_);
  refused_ = std::move(text);
}

std::optional<std::string> Registry::refused() const {
  std::lock_guard lock(refused_mutex_);
  return refused_;
}

}  // namespace shortcuts

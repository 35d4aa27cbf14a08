// The live activation keys of this process: which registered global shortcut does what, the
// cancel shortcut of the running dictation, the single-key listener, and the one lane on which
// key presses become dictation operations. One instance, built at start-up, kept for the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modifier_key/listener.hpp"
#include "shortcuts/serial_queue.hpp"

namespace platform {
class ModifierListener;
}

namespace shortcuts {

enum class ShortcutAction : std::uint8_t { Main = 0, Cancel = 1 };

// Hotkey id to what the shortcut does.
using ActionMap = std::map<std::uint32_t, ShortcutAction>;

class Registry {
 public:
  // The single-key source may be null where the desktop has none.
  explicit Registry(std::shared_ptr<platform::ModifierListener> single_key_source = nullptr);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Replaces the whole map; the old one, with any cancel entry in it, is dropped.
  void set_actions(ActionMap actions);
  void insert_action(std::uint32_t id, ShortcutAction action);
  void remove_action(std::uint32_t id);
  std::optional<ShortcutAction> action_of(std::uint32_t id) const;
  ActionMap actions() const;

  // The cancel shortcut text the running dictation registered; none between runs.
  void set_cancel(std::string text);
  std::optional<std::string> take_cancel();
  std::optional<std::string> cancel() const;

  // The main shortcut the latest apply could not put in place (it did not parse, or the
  // desktop refused it, as when another program holds it); none when it is live or unset.
  void set_refused(std::optional<std::string> text);
  std::optional<std::string> refused() const;

  // Held for the whole of a re-registration (apply, suspend) so that one runs at a time. It
  // is a blocking lock: whoever takes it occupies an async worker while waiting.
  std::mutex& apply_lock() { return apply_lock_; }

  modifier_key::Listener& single_key() { return *single_key_; }
  SerialQueue& presses() { return *presses_; }

 private:
  mutable std::mutex actions_mutex_;  // guards actions_
  ActionMap actions_;
  mutable std::mutex cancel_mutex_;  // guards cancel_
  std::optional<std::string> cancel_;
  mutable std::mutex refused_mutex_;  // guards refused_
  std::optional<std::string> refused_;
  std::mutex apply_lock_;
  const std::shared_ptr<modifier_key::Listener> single_key_;
  const std::shared_ptr<SerialQueue> presses_;
};

}  // namespace shortcuts

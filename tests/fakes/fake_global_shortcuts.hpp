// A global-shortcut facility without a display: it keeps the registered combinations as a set,
// refuses the ones the test says another application holds, and reports key events when the
// test fires them, the way the facility's own thread would. Safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace fakes {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(Handler handler = {}) : handler_(std::move(handler)) {}

  Result<void> register_shortcut(const platform::Accelerator& accelerator) override;
  Result<void> unregister(const platform::Accelerator& accelerator) override;
  Result<void> unregister_all() override;

  // Test controls.
  void set_handler(Handler handler);
  // Another application holds this combination from now on.
  void take_elsewhere(const platform::Accelerator& accelerator);
  void fail_unregister_all(bool fail);
  // Runs on the registering thread before each registration, without the fake's lock, so a
  // test can act at the moment a caller is inside its registration step (or throw from it).
  void on_register(std::function<void(const platform::Accelerator&)> hook);
  // A key event, reported to the handler only while the combination is registered, as a grab
  // that was released reports nothing. False when nothing was reported.
  bool fire(const platform::Accelerator& accelerator, platform::ShortcutState state);

  // Records.
  std::set<std::uint32_t> registered() const;
  bool holds(const platform::Accelerator& accelerator) const;
  // Every call in order: "register <id>", "unregister <id>", "unregister all".
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  Handler handler_;
  std::set<std::uint32_t> registered_;
  std::set<std::uint32_t> taken_;
  bool fail_unregister_all_ = false;
  std::function<void(const platform::Accelerator&)> on_register_;
  std::vector<std::string> calls_;
};

}  // namespace fakes

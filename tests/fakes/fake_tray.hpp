// A tray without a display: it keeps the icon and its menu as plain records and logs every
// call, and lets a test click the icon or choose an item the way the desktop would.
//
// Like the real trays it is used on the main thread; tests read its records after that thread
// has been drained (or after a run_on_main call returned).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "rt/main_thread.hpp"

namespace fakes {

class FakeTray final : public platform::TrayBackend {
 public:
  struct Entry {
    bool separator = false;
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
    bool operator==(const Entry&) const = default;
  };

  // What the icon shows now.
  std::string icon;
  std::string tooltip;
  std::vector<Entry> menu;
  std::optional<std::string> middle_click_item;
  // Every call in order: "build quillowind-tray", "icon", "tooltip Quillowind — ready",
  // "text dictate Stop dictation", "enabled dictate false", "insert 0 update", "insert 1
  // separator".
  std::vector<std::string> calls;

  // From now on this operation fails: "build", "icon", "tooltip", "text", "enabled" or "insert" (or
  // "insert separator" for separators alone).
  void fail(std::string operation) { failing_.insert(std::move(operation)); }
  void heal() { failing_.clear(); }
  // From now on, count calls that are not made on this main thread.
  void require_main(const rt::MainThread& main) { main_ = &main; }
  int off_main_calls() const { return off_main_calls_; }

  // The menu as the user reads it: texts, with "---" for a separator.
  std::vector<std::string> texts() const;
  // The entry with that id; null when there is none.
  const Entry* item(std::string_view id) const;

  // The desktop's side; call them on the main thread. False when the tray is not built.
  bool click(const platform::TrayIconEvent& event);
  bool choose(const std::string& id);

  Result<void> build(platform::TraySpec spec) override;
  std::optional<std::string> icon_id() const override;
  Result<void> set_icon(std::string_view png) override;
  Result<void> set_tooltip(const std::string& text) override;
  Result<void> set_item_text(const std::string& id, const std::string& text) override;
  Result<void> set_item_enabled(const std::string& id, bool enabled) override;
  Result<void> insert(std::size_t position, const platform::TrayMenuEntry& entry) override;

 private:
  Result<void> act(std::string entry, std::string_view operation);

  std::optional<platform::TraySpec> spec_;
  std::set<std::string, std::less<>> failing_;
  const rt::MainThread* main_ = nullptr;
  int off_main_calls_ = 0;
};

}  // namespace fakes

/*
 * Records tray calls without a desktop. build copies a TraySpec into the public icon, tooltip and
 * menu fields and keeps the spec for its callbacks. Later setters edit those fields, and click and
 * choose call the kept callbacks as the desktop would. Every backend call goes through act, which
 * counts off-main-thread calls, logs the call and fails the operations named by fail.
 */
#include "fakes/fake_tray.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace fakes {
namespace {

FakeTray::Entry entry_of(const platform::TrayMenuEntry& e) {
  // Separators keep only the flag; items copy id, text, enabled state and accelerator.
  if (std::holds_alternative<platform::TraySeparator>(e)) return {.separator = true};
  const auto& item = std::get<platform::TrayMenuItem>(e);
  return {false, item.id, item.text, item.enabled, item.accelerator};
}

}  // namespace

std::vector<std::string> FakeTray::texts() const {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.separator ? "---" : e.text);
  return out;
}

const FakeTray::Entry* FakeTray::item(std::string_view id) const {
  auto it = std::find_if(menu.begin(), menu.end(),
                         [id](const Entry& e) { return !e.separator && e.id == id; });
  return it == menu.end() ? nullptr : &*it;
}

bool FakeTray::click(const platform::TrayIconEvent& event) {
  if (!spec_ || !spec_->on_icon_event) return false;
  spec_->on_icon_event(event);
  return true;
}

bool FakeTray::choose(const std::string& id) {
  // Returns false, without calling anything, before build, when no menu callback was given, or for
  // an id that is not in the menu.
  if (!spec_ || !spec_->on_menu_event || !item(id)) return false;
  spec_->on_menu_event(id);
  return true;
}

Result<void> FakeTray::act(std::string entry, std::string_view operation) {
  if (main_ && !main_->is_main()) ++off_main_calls_;
  calls.push_back(std::move(entry));
  // The call is logged even when it fails, and a refused operation changes no record.
  if (failing_.contains(operation))
    return std::unexpected(AppError::runtime(fmt::format("the tray refused {}", operation)));
  return {};
}

Result<void> FakeTray::build(platform::TraySpec spec) {
  if (auto ok = act("build " + spec.id, "build"); !ok) return ok;
  // A second build is refused after being logged, keeping the first spec and menu.
  if (spec_) return std::unexpected(AppError::runtime("the tray icon is already built"));
  icon = spec.png;
  tooltip = spec.tooltip;
  menu.clear();
  for (const auto& e : spec.menu) menu.push_back(entry_of(e));
  middle_click_item = spec.middle_click_item;
  spec_ = std::move(spec);
  return {};
}

std::optional<std::string> FakeTray::icon_id() const {
  if (!spec_) return std::nullopt;
  return spec_->id;
}

Result<void> FakeTray::set_icon(std::string_view png) {
  if (auto ok = act("icon", "icon"); !ok) return ok;
  icon = std::string(png);
  return {};
}

Result<void> FakeTray::set_tooltip(const std::string& text) {
  if (auto ok = act("tooltip " + text, "tooltip"); !ok) return ok;
  tooltip = text;
  return {};
}

Result<void> FakeTray::set_item_text(const std::string& id, const std::string& text) {
  if (auto ok = act(fmt::format("text {} {}", id, text), "text"); !ok) return ok;
  auto it = std::find_if(menu.begin(), menu.end(),
                         [&id](const Entry& e) { return !e.separator && e.id == id; });
  // The change is logged before the lookup, so an unknown id still leaves its entry in calls.
  if (it == menu.end()) return std::unexpected(AppError::runtime("no such tray item: " + id));
  it->text = text;
  return {};
}

Result<void> FakeTray::set_item_enabled(const std::string& id, bool enabled) {
  if (auto ok = act(fmt::format("enabled {} {}", id, enabled), "enabled"); !ok) return ok;
  auto it = std::find_if(menu.begin(), menu.end(),
                         [&id](const Entry& e) { return !e.separator && e.id == id; });
  if (it == menu.end()) return std::unexpected(AppError::runtime("no such tray item: " + id));
  it->enabled = enabled;
  return {};
}

Result<void> FakeTray::insert(std::size_t position, const platform::TrayMenuEntry& e) {
  Entry made = entry_of(e);
  const std::string name = made.separator ? "separator" : made.id;
  if (auto ok = act(fmt::format("insert {} {}", position, name), "insert"); !ok) return ok;
  // The "insert separator" failure applies to separators alone; an item insert passes it.
  if (made.separator && failing_.contains("insert separator"))
    return std::unexpected(AppError::runtime("the tray refused a separator"));
  // position may equal the menu size, which appends: with three entries, 3 appends and 4 fails.
  if (position > menu.size())
    return std::unexpected(AppError::runtime(fmt::format("no position {} in the menu", position)));
  // Item ids stay unique; separators may repeat.
  if (!made.separator && item(made.id))
    return std::unexpected(AppError::runtime("a tray item with that id exists: " + made.id));
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(position), std::move(made));
  return {};
}

}  // namespace fakes

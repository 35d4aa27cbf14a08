// The tray icon and its menu: the icon follows the dictation, the tooltip its stage, and the
// menu opens the windows, toggles a dictation, quits, and offers a downloaded update.
//
// Every tray call runs on the main thread. The functions below may be called from any thread:
// they hand their work to the main thread and wait for it, holding no lock while they wait.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "platform/tray.hpp"

namespace lib {
struct App;
}

namespace tray {

inline constexpr char kIconId[] = "quillowind-tray";

// The menu's items, reached by their ids in the menu: "open", "settings", "dictate", "quit"
// from the start, "update" once an update was downloaded.
struct TrayItems {
  std::shared_ptr<platform::TrayBackend> menu;
  // The version the "update" item offers; none until that item and its separator are in the
  // menu.
  std::optional<std::string> update;
  // The version of the "update" item once the item itself is in the menu, with or without its
  // separator: a later call adds only what is missing.
  std::optional<std::string> update_item;
};

// The managed state: none until setup has built the tray.
struct TrayHandles {
  std::mutex mutex;  // guards items and restart_to_update; taken on the main thread only
  std::optional<TrayItems> items;
  // What choosing "update" does: install the downloaded update and restart. Set by the update
  // service; until then the item does nothing.
  std::function<void(lib::App&)> restart_to_update;
};

// The two images, 64 x 64 RGBA PNG.
std::string_view idle_image();
std::string_view recording_image();

// Builds the icon from app.desktop.tray: the idle image, the "ready" tooltip and the menu in
// the current UI language, with the handlers below. The caller keeps the items in app.tray.
Result<TrayItems> build_tray(lib::App& app);

// The built icon; null before build_tray. Main thread only.
platform::TrayBackend* tray_icon(lib::App& app);

// Switches the icon between its idle and recording images. Does nothing without a tray; a
// failure is ignored.
void set_recording_icon(lib::App& app, bool recording);

// A left click (on the release) shows the main window; every other event does nothing.
void on_icon_event(lib::App& app, const platform::TrayIconEvent& event);
// "open", "settings", "dictate", "update" and "quit"; other ids do nothing. Main thread.
void on_menu_event(lib::App& app, const std::string& id);
// The dictation toggle chosen from the menu; runs as a task, logs its failure.
void dictate_task(lib::App& app);

// Follows "quillowind://status": the image, the tooltip of the stage, and the "dictate" text
// from the microphone. A payload that is not a status changes nothing.
void on_status(lib::App& app, const nlohmann::ordered_json& payload);
// The program quits once the dictation under way is kept: the tooltip says so until the end,
// whatever the run's stage, and the "dictate" item is no longer offered. Main thread.
void show_quitting(lib::App& app);
// Re-texts the menu and the tooltip in the current UI language.
void retext(lib::App& app);
// Puts "Restart to update to {version}" and a separator at the top of the menu, once. After a
// failure, the next call adds what is still missing; the update service offers the item on
// every pass while a version is pending.
void add_update_item(lib::App& app, const std::string& version);

}  // namespace tray

#include "tray/tray.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/gate.hpp"
#include "lang/lang.hpp"
#include "pipeline/pipeline.hpp"
#include "rt/main_thread.hpp"
#include "state/state.hpp"
#include "tray/texts.hpp"
#include "util/logger.hpp"
#include "windows/windows.hpp"

namespace tray {
namespace {

using platform::TrayMenuItem;
using state::Stage;

auto log() {
  return logging::get("quillowind_lib::tray");
}

bool capturing(const lib::App& app) {
  return app.state && app.state->meter && app.state->meter->capturing.load();
}

// While the program quits it waits only for the dictation under way, and says so whatever
// stage the run reaches.
std::string_view tooltip_of(const lib::App& app, Stage stage, bool chinese) {
  if (app.gate && app.gate->quitting()) return texts::keeping(chinese);
  return texts::tooltip(stage, chinese);
}

std::vector<platform::TrayMenuEntry> start_menu(bool chinese) {
  return {
      TrayMenuItem{"open", std::string(texts::item("open", chinese))},
      TrayMenuItem{"settings", std::string(texts::item("settings", chinese)), true, "CmdOrCtrl+,"},
      TrayMenuItem{"dictate", std::string(texts::dictate(false, chinese))},
      platform::TraySeparator{},
      TrayMenuItem{"quit", std::string(texts::item("quit", chinese))},
  };
}

// Main thread. The text follows the microphone rather than the stage: it reads "Start" again
// as soon as capture stops, while the run may still be transcribing.
void set_dictate_text(lib::App& app, bool chinese) {
  if (!app.tray) return;
  std::lock_guard lock(app.tray->mutex);
  auto& items = app.tray->items;
  if (!items || !items->menu) return;
  (void)items->menu->set_item_text("dictate", std::string(texts::dictate(capturing(app), chinese)));
}

}  // namespace

Result<TrayItems> build_tray(lib::App& app) {
  auto built = rt::run_on_main(app.rt.main(), [&app]() -> Result<TrayItems> {
    auto backend = app.desktop.tray;
    if (!backend) return std::unexpected(AppError::runtime("there is no tray facility"));
    const bool chinese = lang::ui_is_chinese();
    platform::TraySpec spec{
        .id = kIconId,
        .png = std::string(idle_image()),
        .tooltip = std::string(texts::tooltip(Stage::Idle, chinese)),
        .menu = start_menu(chinese),
        .middle_click_item = "open",
        .on_icon_event = [&app](const platform::TrayIconEvent& e) { on_icon_event(app, e); },
        .on_menu_event = [&app](const std::string& id) { on_menu_event(app, id); },
    };
    if (auto ok = backend->build(std::move(spec)); !ok) return std::unexpected(ok.error());
    return TrayItems{backend, std::nullopt};
  });
  if (!built) return std::unexpected(built.error());
  return std::move(*built);
}

platform::TrayBackend* tray_icon(lib::App& app) {
  const auto& backend = app.desktop.tray;
  if (!backend || backend->icon_id() != std::optional<std::string>(kIconId)) return nullptr;
  return backend.get();
}

void set_recording_icon(lib::App& app, bool recording) {
  // The pipeline calls this from a worker: without a tray facility there is nothing to wait
  // for on the main thread.
  if (!app.desktop.tray) return;
  (void)rt::run_on_main(app.rt.main(), [&app, recording] {
    if (auto* icon = tray_icon(app))
      (void)icon->set_icon(recording ? recording_image() : idle_image());
  });
}

void on_icon_event(lib::App& app, const platform::TrayIconEvent& event) {
  using platform::ButtonState;
  using platform::MouseButton;
  using Kind = platform::TrayIconEvent::Kind;
  if (event.kind == Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up)
    windows::show_main(app);
}

void on_menu_event(lib::App& app, const std::string& id) {
  if (id == "open") {
    windows::show_main(app);
  } else if (id == "settings") {
    windows::show_main(app);
    windows::navigate(app, "settings");
  } else if (id == "dictate") {
    // A task, so that the menu's handler never waits for the microphone or the provider.
    app.rt.spawn([&app] { dictate_task(app); });
  } else if (id == "update") {
    std::function<void(lib::App&)> restart;
    if (app.tray) {
      std::lock_guard lock(app.tray->mutex);
      restart = app.tray->restart_to_update;
    }
    if (restart) restart(app);
  } else if (id == "quit") {
    app.quit();
  }
}

void dictate_task(lib::App& app) {
  if (auto toggled = pipeline::toggle(app); !toggled)
    log()->error("tray dictation: {}", toggled.error().display());
}

void on_status(lib::App& app, const nlohmann::ordered_json& payload) {
  auto status = state::status_from_json(payload);
  if (!status) return;
  const Stage stage = status->stage;
  (void)rt::run_on_main(app.rt.main(), [&app, stage] {
    set_recording_icon(app, stage == Stage::Recording);
    const bool chinese = lang::ui_is_chinese();
    if (auto* icon = tray_icon(app))
      (void)icon->set_tooltip(std::string(tooltip_of(app, stage, chinese)));
    set_dictate_text(app, chinese);
  });
}

void show_quitting(lib::App& app) {
  if (auto* icon = tray_icon(app))
    (void)icon->set_tooltip(std::string(texts::keeping(lang::ui_is_chinese())));
  // The quit takes no new dictation: the item is not offered for one.
  if (!app.tray) return;
  std::lock_guard lock(app.tray->mutex);
  if (auto& items = app.tray->items; items && items->menu)
    (void)items->menu->set_item_enabled("dictate", false);
}

void retext(lib::App& app) {
  (void)rt::run_on_main(app.rt.main(), [&app] {
    const bool chinese = lang::ui_is_chinese();
    const bool live = capturing(app);
    if (app.tray) {
      std::lock_guard lock(app.tray->mutex);
      auto& items = app.tray->items;
      if (items && items->menu) {
        auto& menu = *items->menu;
        for (std::string_view id : {"open", "settings", "dictate", "quit"}) {
          auto text = id == "dictate" ? texts::dictate(live, chinese) : texts::item(id, chinese);
          (void)menu.set_item_text(std::string(id), std::string(text));
        }
        if (items->update_item)
          (void)menu.set_item_text("update", texts::update(*items->update_item, chinese));
      }
    }
    // Only the two steady texts: a finished run's "done" would be stale in the new language.
    if (auto* icon = tray_icon(app))
      (void)icon->set_tooltip(
          std::string(tooltip_of(app, live ? Stage::Recording : Stage::Idle, chinese)));
  });
}

void add_update_item(lib::App& app, const std::string& version) {
  (void)rt::run_on_main(app.rt.main(), [&app, &version] {
    if (!app.tray) return;
    std::lock_guard lock(app.tray->mutex);
    auto& items = app.tray->items;
    if (!items || !items->menu || items->update) return;
    auto& menu = *items->menu;
    const auto failed = [](const AppError& error) {
      log()->warn("could not add the update item to the tray: {}", error.display());
    };
    // The menu cannot take an item back: one that went in without its separator stays, and
    // only the separator is added next time.
    if (!items->update_item) {
      TrayMenuItem item{"update", texts::update(version, lang::ui_is_chinese())};
      if (auto added = menu.insert(0, item); !added) return failed(added.error());
      items->update_item = version;
    }
    if (auto added = menu.insert(1, platform::TraySeparator{}); !added)
      return failed(added.error());
    items->update = items->update_item;
  });
}

}  // namespace tray

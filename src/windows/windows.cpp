/*
 * Drives the application's windows from back-end code. show_overlay, hide_overlay and show_main
 * hand their window work to the main thread through rt::run_on_main and discard each result;
 * navigate only emits an event to the main window's page; set_main_title works on the shell
 * directly.
 */
#include "windows/windows.hpp"

#include "app/app.hpp"
#include "lang/lang.hpp"
#include "rt/events.hpp"
#include "util/product.hpp"

namespace windows {

Position overlay_position(const platform::Monitor& m, const platform::PhysicalSize& outer) {
  // A zero or negative scale falls back to 1 so the divisions below stay defined.
  const double s = m.scale > 0 ? m.scale : 1.0;
  // Physical pixels become logical: on a monitor at x 0, width 1920, scale 2, with an overlay 400
  // wide, x is 0 + 1520 / 4 = 380.
  return {m.x / s + (m.width - outer.width) / (2 * s),
          (m.y + m.height - outer.height) / s - kOverlayBottomGap};
}

void show_overlay(lib::App& app) {
  (void)rt::run_on_main(app.rt.main(), [&app] {
    auto& shell = app.shell;
    if (!shell.has_window("overlay")) return;
    auto monitor = shell.monitor_of("overlay");
    // The size is only asked for once the monitor is known; lacking either, the overlay is shown
    // where it already was.
    auto size = monitor ? shell.outer_size("overlay") : std::nullopt;
    if (monitor && size) {
      auto at = overlay_position(*monitor, *size);
      (void)shell.move_to("overlay", at.x, at.y);
    }
    (void)shell.show("overlay");
  });
}

void hide_overlay(lib::App& app) {
  (void)rt::run_on_main(app.rt.main(), [&app] {
    if (app.shell.has_window("overlay")) (void)app.shell.hide("overlay");
  });
}

void show_main(lib::App& app) {
  (void)rt::run_on_main(app.rt.main(), [&app] {
    auto& shell = app.shell;
    if (!shell.has_window("main")) return;
    (void)shell.show("main");
    (void)shell.unminimize("main");
    (void)shell.focus("main");
  });
}

void navigate(lib::App& app, const std::string& route) {
  app.events.emit_to("main", "quillowind://navigate", route);
}

void set_main_title(lib::App& app) {
  // Unlike the functions above, this one calls the shell directly on the caller's thread.
  if (!app.shell.has_window("main")) return;
  (void)app.shell.set_title("main",
                            lang::ui_is_chinese() ? product::kChineseTitle : product::kName);
}

}  // namespace windows

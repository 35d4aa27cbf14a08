// Bringing the pages back after the process behind them died, and the notice a window shows
// when they stay down.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include "lang/lang.hpp"
#include "platform/shell_gtk.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {

namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

}  // namespace

void GtkShell::page_died(Window& w, bool out_of_memory) {
  const char* why = out_of_memory ? "out of memory" : "crashed";
  // Events wait for the page that comes back, as for any page that loads.
  page_queue_.loading(w.label);
  if (revive_source_) {
    // The other page of the same process: it comes back with the first.
    if (std::ranges::find(dead_pages_, w.label) == dead_pages_.end())
      dead_pages_.push_back(w.label);
    log()->error("the page of window {} stopped ({}); it comes back with the other", w.label, why);
    return;
  }
  auto decision = revival_.died(std::chrono::steady_clock::now());
  if (std::holds_alternative<PageRevival::GiveUp>(decision)) {
    log()->error(
        "the page of window {} stopped ({}), {} times within {} s: it is not reloaded again",
        w.label, why, PageRevival::kDeathLimit, PageRevival::kWindow.count());
    show_stopped_notice(w);
    if (window_event_) {
      util::guarded(*log(), "a page's stays-down handler failed",
                    [&] { (void)window_event_(w.label, WindowEvent::PageStaysDown); });
    }
    return;
  }
  auto pause = std::get<PageRevival::Reload>(decision).pause;
  log()->error("the page of window {} stopped ({}); reloading it in {} ms", w.label, why,
               pause.count());
  dead_pages_ = {w.label};
  // WebKit must not be asked for a new process at once: one killed while WebKit is still
  // starting it takes this process down with it.
  auto revive = [](gpointer self) -> gboolean {
    auto* shell = static_cast<GtkShell*>(self);
    util::guarded(*log(), "bringing the pages back failed", [&] { shell->revive_pages(); });
    return G_SOURCE_REMOVE;
  };
  revive_source_ = g_timeout_add(static_cast<guint>(pause.count()), revive, this);
}

void GtkShell::revive_pages() {
  revive_source_ = 0;
  for (const auto& label : std::exchange(dead_pages_, {}))
    if (Window* w = find(label); w && w->view) {
      // Every frame whole from now on. Told to composite only what changed, WebKit keeps to that
      // in a page reloaded into a new process too, but that page's first full frame, drawn while
      // its window was hidden, never reaches the window: the overlay then showed only what moved
      // after it was shown (its meter), without its pill and timer, until a resize.
      composite_damage_only(w->view, false);
      webkit_web_view_reload(w->view);
    }
}

void GtkShell::show_stopped_notice(Window& w) {
  if (!w.window || !w.view || w.parked_view) return;
  // A pill-sized window has no room for it, and shown empty it would only cover what is under
  // it: it stays hidden, and the main window says it for both.
  if (w.painted_shape) {
    w.kept_hidden = true;
    gtk_widget_hide(w.window);
    return;
  }
  w.parked_view = ref_object(GTK_WIDGET(w.view));
  gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // The page painted the whole window itself; the notice needs the window's own background.
  gtk_widget_set_app_paintable(w.window, FALSE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(w.window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string text(stopped_page_notice(lang::ui_is_chinese()));
  GtkWidget* label = gtk_label_new(text.c_str());
  GtkLabel* l = GTK_LABEL(label);
  gtk_label_set_line_wrap(l, TRUE);
  gtk_label_set_justify(l, GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(l, 48);
  gtk_label_set_selectable(l, TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(label, 32);
  gtk_widget_set_margin_end(label, 32);
  gtk_container_add(GTK_CONTAINER(w.window), label);
  gtk_widget_show(label);
}

}  // namespace platform

// Keeping a shown window within what the panels leave free on its monitor.
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/shell_gtk.hpp"
#include "platform/window_place.hpp"

namespace platform {

ScreenRect GtkShell::fit_on_nearest_monitor(const Window& w, const ScreenRect& outer,
                                            int frame_width, int frame_height) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(
      gtk_widget_get_display(w.window), outer.x + outer.width / 2, outer.y + outer.height / 2);
  if (!monitor) return outer;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return fit_in_work_area(outer, {area.x, area.y, area.width, area.height},
                          w.min_width + frame_width, w.min_height + frame_height);
}

// A window on screen may lie mostly beyond its edges: moved there, or left there by a monitor
// that went or a panel that came. Asked for again, by a second start or the tray, it comes
// wholly into view; one that is in view already stays exactly where it is.
void GtkShell::bring_into_work_area(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !gtk_widget_get_visible(w.window)) return;
  // The window manager keeps these within the screen itself.
  if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    return;
  const Window::Place place = current_place(w);
  const ScreenRect outer{place.x, place.y, place.width + place.frame_width,
                         place.height + place.frame_height};
  const ScreenRect fitted = fit_on_nearest_monitor(w, outer, place.frame_width, place.frame_height);
  if (fitted == outer) return;
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_move(gw, fitted.x, fitted.y);
  if (fitted.width != outer.width || fitted.height != outer.height)
    gtk_window_resize(gw, std::max(1, fitted.width - place.frame_width),
                      std::max(1, fitted.height - place.frame_height));
}

}  // namespace platform

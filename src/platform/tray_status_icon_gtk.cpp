// The tray on XEmbed system trays: a GtkStatusIcon. Left click activates, right click asks for
// the menu, and the tooltip is real; the title carries the same text for screen readers.
#include "platform/tray_status_icon_gtk.hpp"

#include <functional>

#include "platform/pixbuf_gtk.hpp"
#include "platform/tray_base_gtk.hpp"
#include "util/guarded.hpp"

namespace platform {
namespace {

// Both places that decode a tray image report this one error, whatever the decoder said.
AppError not_a_png() {
  return tray_error("the tray image is not a PNG image");
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class StatusIconTray final : public GtkTray {
 public:
  // Handlers go first, so no click reaches a tray being torn down; no icon means build_icon never
  // got that far.
  ~StatusIconTray() override {
    if (!icon_) return;
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
  }

 private:
  // The image is decoded before anything is made, so a bad PNG leaves no icon and the spec's
  // handler untaken.
  Result<void> build_icon(TraySpec& spec) override {
    auto pixbuf = pixbuf_from_png(spec.png);
    if (!pixbuf) return std::unexpected(not_a_png());
    on_icon_event_ = std::move(spec.on_icon_event);
    icon_.reset(gtk_status_icon_new());
    // The tray window's class, so that tools (and tests) can tell it from the app's windows.
    gtk_status_icon_set_name(icon_.get(), spec.id.c_str());
    gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
    // Through the override, so tooltip and title start out as the same text.
    set_icon_tooltip(spec.tooltip);
    // Each handler gets `this` unowned; the destructor disconnects them by that same pointer.
    g_signal_connect(icon_.get(), "activate", G_CALLBACK(activated), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(popup), this);
    gtk_status_icon_set_visible(icon_.get(), TRUE);
    return {};
  }

  // Needs build_icon to have made the icon; a bad image keeps the old one shown.
  Result<void> set_icon_image(std::string_view png) override {
    auto pixbuf = pixbuf_from_png(png);
    if (!pixbuf) return std::unexpected(not_a_png());
    gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
    return {};
  }

  void set_icon_tooltip(const std::string& text) override {
    gtk_status_icon_set_tooltip_text(icon_.get(), text.c_str());
    gtk_status_icon_set_title(icon_.get(), text.c_str());
  }

  static void activated(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    self->emit({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  }

  // The click is reported before the menu opens, and the signal's button and time go on to the
  // popup, placed at the icon.
  static void popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    self->emit({TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
    gtk_menu_popup(self->menu_->widget(), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  // With no handler the event is dropped; a failing one is logged to the tray log rather than left
  // to GTK's signal call.
  void emit(const TrayIconEvent& event) {
    if (on_icon_event_)
      util::guarded(*tray_log(), "a tray handler failed", [&] { on_icon_event_(event); });
  }

  GObjectPtr<GtkStatusIcon> icon_;
  std::function<void(const TrayIconEvent&)> on_icon_event_;
};
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::shared_ptr<TrayBackend> make_status_icon_tray() {
  return std::make_shared<StatusIconTray>();
}

}  // namespace platform

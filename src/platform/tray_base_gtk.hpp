// What the two GTK trays share: the menu (a GtkMenu built from the entries, changed the same
// way in either) and the checks around every call. Each kind supplies only what differs, its
// icon: the StatusNotifier indicator and the XEmbed status icon each have a file of their own.
// Main thread only, as the tray facility says.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace platform {

// The tray's logger, shared by both kinds and the choice between them.
std::shared_ptr<spdlog::logger> tray_log();
AppError tray_error(std::string text);
std::string message_of(const GError* error);

// The menu both kinds show. Items are found by their ids; separators have none.
class TrayMenu {
 public:
  using OnChoose = std::function<void(const std::string&)>;

  // Fails on an accelerator text that the shortcut parser does not read.
  static Result<std::unique_ptr<TrayMenu>> create(const std::vector<TrayMenuEntry>& entries,
                                                  OnChoose on_choose);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  GtkMenu* widget() const { return GTK_MENU(menu_.get()); }
  GtkWidget* find(const std::string& id) const;
  Result<void> set_text(const std::string& id, const std::string& text);
  Result<void> set_enabled(const std::string& id, bool enabled);
  Result<void> insert(std::size_t position, const TrayMenuEntry& entry);

 private:
  struct Item {
    TrayMenu* owner;
    std::string id;
    GtkWidget* widget;  // owned by the menu
  };

  explicit TrayMenu(OnChoose on_choose);
  static void activated(GtkMenuItem*, gpointer data);

  OnChoose on_choose_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GtkAccelGroup> accel_;
  std::map<std::string, std::unique_ptr<Item>> items_;
};

// The facility's calls, checked once for both kinds (built once, nothing before the build);
// a kind implements the hooks for its icon.
class GtkTray : public TrayBackend {
 public:
  Result<void> build(TraySpec spec) final;
  std::optional<std::string> icon_id() const final { return id_; }
  Result<void> set_icon(std::string_view png) final;
  Result<void> set_tooltip(const std::string& text) final;
  Result<void> set_item_text(const std::string& id, const std::string& text) final;
  Result<void> set_item_enabled(const std::string& id, bool enabled) final;
  Result<void> insert(std::size_t position, const TrayMenuEntry& entry) final;

 protected:
  // Puts the icon up; the menu is built already. A failure leaves nothing behind.
  virtual Result<void> build_icon(TraySpec& spec) = 0;
  virtual Result<void> set_icon_image(std::string_view png) = 0;
  virtual void set_icon_tooltip(const std::string& text) = 0;

  // A base member, so it outlives the icon of the derived class, which holds a reference to
  // its widget. Set from just before build_icon on.
  std::unique_ptr<TrayMenu> menu_;

 private:
  std::optional<std::string> id_;  // set once the build succeeded
};

}  // namespace platform

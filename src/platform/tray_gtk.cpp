// The tray on Linux. Desktops with a StatusNotifier host (KDE, GNOME with its extension, most
// panels) get an indicator over the session bus; older XEmbed system trays get a
// GtkStatusIcon. Both share one GtkMenu built from the entries.
#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/logger.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace platform {
namespace {

auto log() {
  return logging::get("quillowind_lib::tray");
}

AppError tray_error(std::string text) {
  return AppError::runtime(std::move(text));
}

std::string message_of(GError* error) {
  return error ? error->message : "unknown error";
}

// A handler must not unwind through GTK's C frames.
template <class F>
void guarded(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log()->error("a tray handler failed: {}", e.what());
  } catch (...) {
    log()->error("a tray handler failed");
  }
}

struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// "CmdOrCtrl+,", "Shift+Alt+F4": modifier names and one key joined by "+".
Result<Accelerator> parse_accelerator(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "+" that ends the text, or follows another "+", is the key itself.
    if (text[i] == '+' && !current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (current.empty()) return std::unexpected(tray_error("an accelerator without a key: " + text));
  tokens.push_back(std::move(current));

  Accelerator acc;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string name = tokens[i];
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control")
      acc.mods = GdkModifierType(acc.mods | GDK_CONTROL_MASK);
    else if (name == "shift")
      acc.mods = GdkModifierType(acc.mods | GDK_SHIFT_MASK);
    else if (name == "alt" || name == "option")
      acc.mods = GdkModifierType(acc.mods | GDK_MOD1_MASK);
    else if (name == "super" || name == "meta" || name == "cmd" || name == "command")
      acc.mods = GdkModifierType(acc.mods | GDK_SUPER_MASK);
    else
      return std::unexpected(tray_error("an unknown modifier in an accelerator: " + text));
  }
  const std::string& key = tokens.back();
  if (g_utf8_strlen(key.c_str(), -1) == 1) {
    acc.key = gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
  } else if (g_ascii_strcasecmp(key.c_str(), "Plus") == 0) {
    acc.key = GDK_KEY_plus;
  } else if (g_ascii_strcasecmp(key.c_str(), "Space") == 0) {
    acc.key = GDK_KEY_space;
  } else {
    acc.key = gdk_keyval_from_name(key.c_str());
  }
  if (acc.key == 0 || acc.key == GDK_KEY_VoidSymbol)
    return std::unexpected(tray_error("an unknown key in an accelerator: " + text));
  return acc;
}

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                    png.size(), &raw);
  GErrorPtr write_error(raw);
  raw = nullptr;
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  GErrorPtr close_error(raw);
  if (!ok) return nullptr;
  return ref_object(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The menu both kinds show. Items are found by their ids; separators have none.
class TrayMenu {
 public:
  using OnChoose = std::function<void(const std::string&)>;

  static Result<std::unique_ptr<TrayMenu>> create(const std::vector<TrayMenuEntry>& entries,
                                                  OnChoose on_choose) {
    std::unique_ptr<TrayMenu> menu(new TrayMenu(std::move(on_choose)));
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (auto ok = menu->insert(i, entries[i]); !ok) return std::unexpected(ok.error());
    return menu;
  }

  ~TrayMenu() {
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item->widget, item.get());
    gtk_widget_destroy(menu_.get());
  }
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  GtkMenu* widget() const { return GTK_MENU(menu_.get()); }

  GtkWidget* find(const std::string& id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second->widget;
  }

  Result<void> set_text(const std::string& id, const std::string& text) {
    GtkWidget* item = find(id);
    if (!item) return std::unexpected(tray_error("no tray item " + id));
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    return {};
  }

  Result<void> insert(std::size_t position, const TrayMenuEntry& entry) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
    const std::size_t count = g_list_length(children);
    g_list_free(children);
    if (position > count)
      return std::unexpected(tray_error(fmt::format("no position {} in the tray menu", position)));

    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      if (items_.contains(item->id))
        return std::unexpected(tray_error("a tray item with this id exists: " + item->id));
      std::optional<Accelerator> accelerator;
      if (item->accelerator) {
        auto parsed = parse_accelerator(*item->accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        accelerator = *parsed;
      }
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      // Shown only: the group is attached to this menu alone, so the key does nothing while
      // the menu is closed. The indicator's menu exporter reads the shortcut from here too.
      if (accelerator)
        gtk_widget_add_accelerator(widget, "activate", accel_.get(), accelerator->key,
                                   accelerator->mods, GTK_ACCEL_VISIBLE);
      auto record = std::make_unique<Item>(Item{this, item->id, widget});
      g_signal_connect(widget, "activate", G_CALLBACK(activated), record.get());
      items_.emplace(item->id, std::move(record));
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_.get()), widget, static_cast<gint>(position));
    gtk_widget_show(widget);
    return {};
  }

 private:
  struct Item {
    TrayMenu* owner;
    std::string id;
    GtkWidget* widget;  // owned by the menu
  };

  explicit TrayMenu(OnChoose on_choose)
      : on_choose_(std::move(on_choose)),
        menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))),
        accel_(gtk_accel_group_new()) {
    gtk_menu_set_accel_group(GTK_MENU(menu_.get()), accel_.get());
    // The menu's popup window carries the program's default title, the main window's too. A
    // close request meant for the main window (tools send one to every window of that title)
    // would destroy it, and the menu could never open again.
    GtkWidget* popup = gtk_widget_get_toplevel(menu_.get());
    if (GTK_IS_WINDOW(popup))
      g_signal_connect(
          popup, "delete-event",
          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
  }

  static void activated(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->owner->on_choose_) guarded([&] { item->owner->on_choose_(item->id); });
  }

  OnChoose on_choose_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GtkAccelGroup> accel_;
  std::map<std::string, std::unique_ptr<Item>> items_;
};

// What both kinds share: the menu, whose items are changed the same way in either.
class MenuTray : public TrayBackend {
 public:
  Result<void> set_item_text(const std::string& id, const std::string& text) override {
    if (!menu_) return std::unexpected(tray_error("the tray icon is not built"));
    return menu_->set_text(id, text);
  }

  Result<void> insert(std::size_t position, const TrayMenuEntry& entry) override {
    if (!menu_) return std::unexpected(tray_error("the tray icon is not built"));
    return menu_->insert(position, entry);
  }

 protected:
  // A base member, so it outlives the icon or indicator of the derived class, which holds a
  // reference to its widget.
  std::unique_ptr<TrayMenu> menu_;
};

// XEmbed: a GtkStatusIcon. Left click activates, right click asks for the menu, and the
// tooltip is real; the title carries the same text for screen readers.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class StatusIconTray final : public MenuTray {
 public:
  ~StatusIconTray() override {
    if (!icon_) return;
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
  }

  Result<void> build(TraySpec spec) override {
    if (icon_) return std::unexpected(tray_error("the tray icon is already built"));
    auto pixbuf = pixbuf_from_png(spec.png);
    if (!pixbuf) return std::unexpected(tray_error("the tray image is not a PNG image"));
    auto menu = TrayMenu::create(spec.menu, std::move(spec.on_menu_event));
    if (!menu) return std::unexpected(menu.error());

    menu_ = std::move(*menu);
    on_icon_event_ = std::move(spec.on_icon_event);
    icon_.reset(gtk_status_icon_new());
    // The tray window's class, so that tools (and tests) can tell it from the app's windows.
    gtk_status_icon_set_name(icon_.get(), spec.id.c_str());
    gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
    gtk_status_icon_set_tooltip_text(icon_.get(), spec.tooltip.c_str());
    gtk_status_icon_set_title(icon_.get(), spec.tooltip.c_str());
    g_signal_connect(icon_.get(), "activate", G_CALLBACK(activated), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(popup), this);
    gtk_status_icon_set_visible(icon_.get(), TRUE);
    id_ = spec.id;
    return {};
  }

  std::optional<std::string> icon_id() const override { return id_; }

  Result<void> set_icon(std::string_view png) override {
    if (!icon_) return std::unexpected(tray_error("the tray icon is not built"));
    auto pixbuf = pixbuf_from_png(png);
    if (!pixbuf) return std::unexpected(tray_error("the tray image is not a PNG image"));
    gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
    return {};
  }

  Result<void> set_tooltip(const std::string& text) override {
    if (!icon_) return std::unexpected(tray_error("the tray icon is not built"));
    gtk_status_icon_set_tooltip_text(icon_.get(), text.c_str());
    gtk_status_icon_set_title(icon_.get(), text.c_str());
    return {};
  }

 private:
  static void activated(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    self->emit({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  }

  static void popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    self->emit({TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
    gtk_menu_popup(self->menu_->widget(), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  void emit(const TrayIconEvent& event) {
    if (on_icon_event_) guarded([&] { on_icon_event_(event); });
  }

  GObjectPtr<GtkStatusIcon> icon_;
  std::function<void(const TrayIconEvent&)> on_icon_event_;
  std::optional<std::string> id_;
};
G_GNUC_END_IGNORE_DEPRECATIONS

// Icons of an indicator travel by name: the host loads them from a folder we name, so every
// image is written there once, under a name made from its bytes.
class IconFolder {
 public:
  static Result<IconFolder> create() {
    auto dir = std::filesystem::path(g_get_user_runtime_dir()) / "quillowind" / "tray";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      return std::unexpected(
          tray_error(fmt::format("could not create {}: {}", dir.string(), g_strerror(errno))));
    return IconFolder(std::move(dir));
  }

  const std::filesystem::path& dir() const { return dir_; }

  // The icon's name (the file name without ".png").
  Result<std::string> write(std::string_view png) const {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : png) hash = (hash ^ c) * 1099511628211ull;
    std::string name = fmt::format("quillowind-tray-{:016x}", hash);
    auto path = dir_ / (name + ".png");
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == png.size()) return name;
    GError* raw = nullptr;
    if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), &raw)) {
      GErrorPtr error(raw);
      return std::unexpected(tray_error(
          fmt::format("could not write {}: {}", path.string(), message_of(error.get()))));
    }
    return name;
  }

 private:
  explicit IconFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// StatusNotifierItem through libayatana-appindicator. It has no tooltip and no left click:
// the tooltip's text becomes the title, and a middle click chooses the given item.
class IndicatorTray final : public MenuTray {
 public:
  ~IndicatorTray() override {
    if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }

  Result<void> build(TraySpec spec) override {
    if (indicator_) return std::unexpected(tray_error("the tray icon is already built"));
    auto folder = IconFolder::create();
    if (!folder) return std::unexpected(folder.error());
    auto name = folder->write(spec.png);
    if (!name) return std::unexpected(name.error());
    auto menu = TrayMenu::create(spec.menu, std::move(spec.on_menu_event));
    if (!menu) return std::unexpected(menu.error());

    folder_ = std::move(*folder);
    menu_ = std::move(*menu);
    title_ = spec.tooltip;
    indicator_.reset(app_indicator_new_with_path(spec.id.c_str(), name->c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 folder_->dir().c_str()));
    app_indicator_set_title(indicator_.get(), title_.c_str());
    app_indicator_set_icon_full(indicator_.get(), name->c_str(), title_.c_str());
    app_indicator_set_menu(indicator_.get(), menu_->widget());
    if (spec.middle_click_item)
      if (GtkWidget* target = menu_->find(*spec.middle_click_item))
        app_indicator_set_secondary_activate_target(indicator_.get(), target);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    id_ = spec.id;
    return {};
  }

  std::optional<std::string> icon_id() const override { return id_; }

  Result<void> set_icon(std::string_view png) override {
    if (!indicator_) return std::unexpected(tray_error("the tray icon is not built"));
    auto name = folder_->write(png);
    if (!name) return std::unexpected(name.error());
    app_indicator_set_icon_full(indicator_.get(), name->c_str(), title_.c_str());
    return {};
  }

  Result<void> set_tooltip(const std::string& text) override {
    if (!indicator_) return std::unexpected(tray_error("the tray icon is not built"));
    title_ = text;
    app_indicator_set_title(indicator_.get(), title_.c_str());
    return {};
  }

 private:
  std::optional<IconFolder> folder_;
  GObjectPtr<AppIndicator> indicator_;
  std::string title_;
  std::optional<std::string> id_;
};

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayKind session_tray_kind() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr bus_error(raw);
  if (!bus) {
    log()->info("no session bus ({}); the tray is an XEmbed status icon",
                message_of(bus_error.get()));
    return TrayKind::StatusIcon;
  }
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw);
  GErrorPtr call_error(raw);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    log()->warn("could not ask the session bus for a StatusNotifier watcher: {}",
                message_of(call_error.get()));
  }
  if (owned) {
    log()->info("a StatusNotifier watcher is present; the tray is an indicator");
    return TrayKind::Indicator;
  }
  log()->info("no StatusNotifier watcher; the tray is an XEmbed status icon");
  return TrayKind::StatusIcon;
}

std::shared_ptr<TrayBackend> make_tray_backend(TrayKind kind) {
  if (kind == TrayKind::Indicator) return std::make_shared<IndicatorTray>();
  return std::make_shared<StatusIconTray>();
}

std::shared_ptr<TrayBackend> make_tray_backend() {
  return make_tray_backend(session_tray_kind());
}

}  // namespace platform

/*
 * Implements the menu that both GTK tray kinds share and the checks that every facility call
 * passes first. A TrayMenu owns a GtkMenu and an accelerator group, and keeps one heap record per
 * item, keyed by id. Each record serves as the data of that item's activate signal, and the
 * trampoline uses it to pass the id to the choose handler. GtkTray builds the menu first and the
 * kind's icon second, dropping the menu if the icon fails. Until a build succeeds, every other
 * call is refused.
 */
#include "platform/tray_base_gtk.hpp"

#include <fmt/format.h>

#include "platform/accelerator.hpp"
#include "platform/keysyms_x11.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

// An item's shortcut in GTK terms: a key value of 0 means no key, and mods is a mask of GDK
// modifier bits.
struct MenuAccelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// "CmdOrCtrl+,": read by the parser every accelerator text goes through, then as GTK's key
// value (the X keysym) and modifier mask.
Result<MenuAccelerator> menu_accelerator(const std::string& text) {
  auto parsed = platform::parse_accelerator(text);
  if (!parsed)
    return std::unexpected(tray_error(
        fmt::format("an accelerator that cannot be read: {}: {}", text, parsed.error().display())));
  MenuAccelerator out;
  // A key value of 0 is taken as a key with no symbol, and the text is refused.
  out.key = keysym_of(parsed->key);
  if (out.key == 0)
    return std::unexpected(tray_error("an accelerator whose key has no symbol: " + text));
  // Only these four modifiers are carried over, with Alt as MOD1. Any other bit the parser sets is
  // dropped. For example, Control and Shift together give GDK_CONTROL_MASK | GDK_SHIFT_MASK.
  const std::pair<platform::Modifier, GdkModifierType> masks[] = {
      {platform::kControl, GDK_CONTROL_MASK},
      {platform::kShift, GDK_SHIFT_MASK},
      {platform::kAlt, GDK_MOD1_MASK},
      {platform::kSuper, GDK_SUPER_MASK},
  };
  for (auto [modifier, mask] : masks)
    if (parsed->modifiers & modifier) out.mods = GdkModifierType(out.mods | mask);
  return out;
}

AppError not_built() {
  return tray_error("the tray icon is not built");
}

}  // namespace

std::shared_ptr<spdlog::logger> tray_log() {
  return logging::get("quillowind_lib::tray");
}

AppError tray_error(std::string text) {
  return AppError::runtime(std::move(text));
}

// A null GError still yields a printable text.
std::string message_of(const GError* error) {
  return error ? error->message : "unknown error";
}

// ---- the menu ------------------------------------------------------------------------------

TrayMenu::TrayMenu(OnChoose on_choose)
    : on_choose_(std::move(on_choose)),
      menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))),
      accel_(gtk_accel_group_new()) {
  gtk_menu_set_accel_group(GTK_MENU(menu_.get()), accel_.get());
  // The menu's popup window carries the program's default title, the main window's too. A
  // close request meant for the main window (tools send one to every window of that title)
  // would destroy it, and the menu could never open again.
  GtkWidget* popup = gtk_widget_get_toplevel(menu_.get());
  // Returning TRUE from delete-event stops the default handler, so the popup window survives the
  // request.
  if (GTK_IS_WINDOW(popup))
    g_signal_connect(popup, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

Result<std::unique_ptr<TrayMenu>> TrayMenu::create(const std::vector<TrayMenuEntry>& entries,
                                                   OnChoose on_choose) {
  // The constructor is private, hence new. Entry i goes in at position i, so each entry appends.
  // On the first failure the unique_ptr destroys the partly built menu.
  std::unique_ptr<TrayMenu> menu(new TrayMenu(std::move(on_choose)));
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (auto ok = menu->insert(i, entries[i]); !ok) return std::unexpected(ok.error());
  return menu;
}

TrayMenu::~TrayMenu() {
  // Each record is disconnected before the widgets go, because items_ is destroyed after this body
  // and the records it frees are the signals' data.
  for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item->widget, item.get());
  // Destroys the menu and its items. The reference sunk in the constructor is released afterwards
  // by menu_.
  gtk_widget_destroy(menu_.get());
}

GtkWidget* TrayMenu::find(const std::string& id) const {
  // Separators are never in items_, so asking for one gives null, just as an unknown id does.
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second->widget;
}

Result<void> TrayMenu::set_text(const std::string& id, const std::string& text) {
  GtkWidget* item = find(id);
  if (!item) return std::unexpected(tray_error("no tray item " + id));
  gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
  return {};
}

Result<void> TrayMenu::set_enabled(const std::string& id, bool enabled) {
  GtkWidget* item = find(id);
  if (!item) return std::unexpected(tray_error("no tray item " + id));
  gtk_widget_set_sensitive(item, enabled);
  return {};
}

Result<void> TrayMenu::insert(std::size_t position, const TrayMenuEntry& entry) {
  // Separators count too, and position == count appends. With three entries, position 3 appends
  // and position 4 fails.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
  const std::size_t count = g_list_length(children);
  g_list_free(children);
  if (position > count)
    return std::unexpected(tray_error(fmt::format("no position {} in the tray menu", position)));

  GtkWidget* widget = nullptr;
  if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
    // The duplicate check and the accelerator parse both run before any widget exists, so a
    // failure leaves the menu as it was.
    if (items_.contains(item->id))
      return std::unexpected(tray_error("a tray item with this id exists: " + item->id));
    std::optional<MenuAccelerator> accelerator;
    if (item->accelerator) {
      auto parsed = menu_accelerator(*item->accelerator);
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
    // The record lives on the heap, so its address stays fixed while the map changes, and that
    // address is the signal data.
    auto record = std::make_unique<Item>(Item{this, item->id, widget});
    g_signal_connect(widget, "activate", G_CALLBACK(activated), record.get());
    items_.emplace(item->id, std::move(record));
  } else {
    widget = gtk_separator_menu_item_new();
  }
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_.get()), widget, static_cast<gint>(position));
  // A new menu item is hidden until it is shown.
  gtk_widget_show(widget);
  return {};
}

void TrayMenu::activated(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<Item*>(data);
  // An empty handler makes a choice do nothing.
  if (item->owner->on_choose_)
    util::guarded(*tray_log(), "a tray handler failed", [&] { item->owner->on_choose_(item->id); });
}

// ---- the checked calls ---------------------------------------------------------------------

Result<void> GtkTray::build(TraySpec spec) {
  // id_ is set only after a full success, so a failed build can be tried again, while a second
  // build after a success is refused.
  if (id_) return std::unexpected(tray_error("the tray icon is already built"));
  // The menu's choose handler is the spec's on_menu_event.
  auto menu = TrayMenu::create(spec.menu, std::move(spec.on_menu_event));
  if (!menu) return std::unexpected(menu.error());
  // Set before build_icon, because the icon refers to the menu's widget.
  menu_ = std::move(*menu);
  if (auto built = build_icon(spec); !built) {
    // The menu is dropped, so a retry starts from a fresh one.
    menu_.reset();
    return built;
  }
  id_ = spec.id;
  return {};
}

Result<void> GtkTray::set_icon(std::string_view png) {
  // id_ is set only when menu_ holds a menu, so passing this check also means menu_ is non-null in
  // the calls below.
  if (!id_) return std::unexpected(not_built());
  return set_icon_image(png);
}

Result<void> GtkTray::set_tooltip(const std::string& text) {
  if (!id_) return std::unexpected(not_built());
  // The kind's tooltip hook reports no failure, so once the icon is built this call always
  // succeeds.
  set_icon_tooltip(text);
  return {};
}

Result<void> GtkTray::set_item_text(const std::string& id, const std::string& text) {
  if (!id_) return std::unexpected(not_built());
  return menu_->set_text(id, text);
}

Result<void> GtkTray::set_item_enabled(const std::string& id, bool enabled) {
  if (!id_) return std::unexpected(not_built());
  return menu_->set_enabled(id, enabled);
}

Result<void> GtkTray::insert(std::size_t position, const TrayMenuEntry& entry) {
  if (!id_) return std::unexpected(not_built());
  return menu_->insert(position, entry);
}

}  // namespace platform

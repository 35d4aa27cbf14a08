/*
 * Maps WebKit's stock menu actions onto the neutral MenuItemAction and connects a handler that
 * prunes every menu a view proposes through keeps_menu_item. The handler gathers the hit-test
 * context and the developer-extras setting, collects the items to drop, removes them, and
 * suppresses the menu when none are left.
 */
#include "platform/context_menu_gtk.hpp"

#include <vector>

namespace platform {

MenuItemAction menu_item_action(WebKitContextMenuAction stock) {
  switch (stock) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuItemAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuItemAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return MenuItemAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuItemAction::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuItemAction::Inspect;
    // Custom items and every other stock action become Other, which the rule never keeps.
    default:
      return MenuItemAction::Other;
  }
}

namespace {

// Drops what the rule does not keep, separators too (the few items left need none); with
// nothing left, no menu shows. Main thread.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  MenuContext context;
  context.editable = webkit_hit_test_result_context_is_editable(hit);
  context.selection = webkit_hit_test_result_context_is_selection(hit);
  context.link = webkit_hit_test_result_context_is_link(hit);
  context.image = webkit_hit_test_result_context_is_image(hit);
  // Read for each menu, so a change to the setting applies to the next right click.
  context.developer_tools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
  // Collected first: removing an item changes the list being walked.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !keeps_menu_item(context,
                         menu_item_action(webkit_context_menu_item_get_stock_action(item))))
      dropped.push_back(item);
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  // Returning TRUE tells WebKit not to show the menu; FALSE shows the pruned one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  // The handler takes everything it needs from its arguments, so no user data is passed.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace platform

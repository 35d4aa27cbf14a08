// WebKit's stock menu items in the terms of the menu's rule: the items of a browser's menu that
// navigate, reload, open or save something are never kept, in any context.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context_menu_gtk.hpp"

namespace {

using platform::MenuContext;
using platform::MenuItemAction;

TEST(ContextMenuGtk, WebKitStockItemsMapToTheRulesTerms) {
  using enum MenuItemAction;
  const std::vector<std::pair<WebKitContextMenuAction, MenuItemAction>> named{
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, Cut},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, Copy},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, Paste},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SelectAll},
      {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, Inspect},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_STOP, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_DELETE, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, Other},
      {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, Other},
  };
  for (const auto& [stock, action] : named)
    EXPECT_EQ(platform::menu_item_action(stock), action) << "stock item " << stock;

  // Whatever the context, no stock item but the editing ones and Inspect is ever kept.
  const MenuContext everywhere{
      .editable = true, .selection = true, .link = true, .image = true, .developer_tools = true};
  int kept = 0;
  for (int stock = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
       stock <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT; ++stock)
    if (platform::keeps_menu_item(
            everywhere, platform::menu_item_action(static_cast<WebKitContextMenuAction>(stock))))
      ++kept;
  EXPECT_EQ(kept, 5);
}

}  // namespace

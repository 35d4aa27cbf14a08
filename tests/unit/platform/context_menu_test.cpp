#include "platform/context_menu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::keeps_menu_item;
using platform::MenuContext;
using platform::MenuItemAction;

// The items a right click in `context` keeps, out of every kind the menu can hold.
std::vector<MenuItemAction> kept(const MenuContext& context) {
  std::vector<MenuItemAction> out;
  for (auto action : {MenuItemAction::Cut, MenuItemAction::Copy, MenuItemAction::Paste,
                      MenuItemAction::SelectAll, MenuItemAction::Inspect, MenuItemAction::Other})
    if (keeps_menu_item(context, action)) out.push_back(action);
  return out;
}

TEST(ContextMenu, KeepsOnlyWhatTheContextCallsFor) {
  using enum MenuItemAction;
  const std::vector<MenuItemAction> editing{Cut, Copy, Paste, SelectAll};
  struct Case {
    std::string where;
    MenuContext context;
    std::vector<MenuItemAction> items;
  };
  const std::vector<Case> cases{
      {"the plain page", {}, {}},
      {"a link", {.link = true}, {}},
      {"an image", {.image = true}, {}},
      {"an image in a link", {.link = true, .image = true}, {}},
      {"selected text", {.selection = true}, {Copy}},
      {"selected text in a link", {.selection = true, .link = true}, {Copy}},
      {"an empty field", {.editable = true}, editing},
      {"selected text in a field", {.editable = true, .selection = true}, editing},
      {"the plain page with the developer tools on", {.developer_tools = true}, {Inspect}},
      {"selected text with the developer tools on",
       {.selection = true, .developer_tools = true},
       {Copy, Inspect}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.context), c.items) << c.where;
}

}  // namespace

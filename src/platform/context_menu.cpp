/*
 * Applies the menu rule item by item: the editing items need an editable element, Copy also allows
 * selected text, Inspect needs the developer tools.
 */
#include "platform/context_menu.hpp"

namespace platform {

bool keeps_menu_item(const MenuContext& context, MenuItemAction action) {
  switch (action) {
    case MenuItemAction::Cut:
    case MenuItemAction::Paste:
    case MenuItemAction::SelectAll:
      return context.editable;
    case MenuItemAction::Copy:
      return context.editable || context.selection;
    case MenuItemAction::Inspect:
      return context.developer_tools;
    case MenuItemAction::Other:
      return false;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

}  // namespace platform

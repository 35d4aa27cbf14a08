// What the page's right-click menu may offer. The windows show one application page, not a web
// browser: an item that navigates or reloads would throw the user out of the view they are in
// and lose an edit in progress. Neutral: the GTK shell names WebKit's items in these terms and
// drops every item this rule does not keep.
#pragma once

#include <cstdint>

namespace platform {

// The items of the menu, as far as the rule tells them apart; everything else is Other.
enum class MenuItemAction : std::uint8_t { Cut, Copy, Paste, SelectAll, Inspect, Other };

// Where the right click landed; several can hold at once (selected text in a field, a link
// holding an image).
struct MenuContext {
  bool editable = false;   // a text field or any editable element
  bool selection = false;  // selected text
  bool link = false;
  bool image = false;
  // The developer tools are switched on for this run (never in a user's run): their Inspect
  // item stays.
  bool developer_tools = false;
};

// In an editable element the editing items; on selected text elsewhere, Copy; nothing else,
// anywhere, but the developer tools' Inspect while they are on. A menu left without items is not
// shown at all.
bool keeps_menu_item(const MenuContext& context, MenuItemAction action);

}  // namespace platform

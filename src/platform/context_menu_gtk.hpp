// The page's right-click menu on WebKitGTK: WebKit proposes a browser's menu (Back, Forward,
// Stop, Reload, Open Link...), and the view keeps of it only what platform::keeps_menu_item
// allows.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/context_menu.hpp"

namespace platform {

// WebKit's stock item in the rule's terms.
MenuItemAction menu_item_action(WebKitContextMenuAction stock);

// Limits every menu `view` proposes from now on. Main thread.
void limit_context_menu(WebKitWebView* view);

}  // namespace platform

// The script that carries the page's command calls to the ipc: scheme, given to the top frame of
// each window before any of the page's own scripts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The script, holding `mark` (ipc::kMarkHeader) where the page's code cannot reach it. It takes
// every call the page makes to ipc: through fetch or XMLHttpRequest, turns its body into plain
// bytes whatever it was, and sends it with the mark. A call made any other way (a frame of the
// page's own making, a beacon) goes without the mark, and the shell refuses its body unread.
std::string transport_script(std::string_view mark);

}  // namespace platform

// The script that carries the page's command calls to the ipc: scheme, given to the top frame of
// each window before any of the page's own scripts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The script, holding `mark` (ipc::kMarkHeader) where the page's code cannot reach it. It takes
// every call the page makes to ipc: through fetch or a beacon, turns its body into plain bytes
// whatever it was, and sends it with the mark and the body's length. A call made any other way
// (XMLHttpRequest, a frame of the page's own making) goes without the mark, and the shell
// refuses its body unread.
std::string transport_script(std::string_view mark);

}  // namespace platform

// The X keysym of each key a combination may end with. GDK's key values are the same numbers,
// so the GTK tray shows accelerators with it too.
#pragma once

#include <cstdint>

#include "platform/accelerator.hpp"

namespace platform {

// The keysym (NoSymbol, 0, for a key X has no symbol for).
std::uint32_t keysym_of(AcceleratorKey key);

}  // namespace platform

// The clipboard on GTK: the CLIPBOARD selection of the default display.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace platform {

std::shared_ptr<Clipboard> make_gtk_clipboard();

}  // namespace platform

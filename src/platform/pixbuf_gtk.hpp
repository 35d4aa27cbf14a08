// Images compiled into the program, as GTK takes them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "platform/gobject_ptr.hpp"

namespace platform {

// The PNG image in `png`, or null when it is none.
GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png);

}  // namespace platform

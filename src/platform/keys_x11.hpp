// The key sender on X11: synthesized key events through the XTEST extension.
#pragma once

#include <memory>

#include "error/error.hpp"
#include "platform/keys.hpp"

namespace platform {

// Connects to the display named by DISPLAY; fails (AppError::Output) without a display or
// without XTEST.
Result<std::unique_ptr<KeySender>> make_xtest_key_sender();

// Makes Xlib safe for the several threads that each hold a display connection. Call before
// any other Xlib call.
void init_x11_threads();

}  // namespace platform

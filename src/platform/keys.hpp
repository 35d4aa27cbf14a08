// The key-simulation facility: synthesized key presses, as the paste keystroke needs them.
#pragma once

#include "error/error.hpp"

namespace platform {

enum class Key { Control, V };

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Errors carry the facility's own text; the caller words the message around it.
  virtual Result<void> press(Key key) = 0;
  virtual Result<void> release(Key key) = 0;
  // Press then release; the character key of "v" in the current keyboard layout for Key::V.
  virtual Result<void> click(Key key) = 0;
};

}  // namespace platform

// Accelerator texts ("Control+Alt+Space") as the page, the settings and the global-shortcut
// facility share them: modifier names followed by exactly one key, joined by "+", compared
// without regard to case. Parsing belongs to the platform's shortcut vocabulary (the global
// shortcuts and the tray's menu accelerators speak it), but it is plain text work that needs
// no display.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.hpp"

namespace platform {

// Modifier bits of a combination.
enum Modifier : std::uint16_t {
  kAlt = 1,
  kControl = 2,
  kShift = 4,
  kSuper = 8,
};

// The keys a combination may end with. The values are part of the hotkey id, so they are
// never reordered.
enum class AcceleratorKey : std::uint16_t {
  // Letters and digits: A + n and Digit0 + n.
  A = 1,
  Z = A + 25,
  Digit0 = 30,
  Digit9 = Digit0 + 9,
  Backquote = 40,
  Backslash,
  BracketLeft,
  BracketRight,
  Comma,
  Equal,
  Minus,
  Period,
  Quote,
  Semicolon,
  Slash,
  Backspace = 60,
  CapsLock,
  Enter,
  Space,
  Tab,
  Delete,
  End,
  Home,
  Insert,
  PageDown,
  PageUp,
  PrintScreen,
  ScrollLock,
  Pause,
  Escape,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  NumLock = 90,
  Numpad0,
  Numpad9 = Numpad0 + 9,
  NumpadAdd,
  NumpadDecimal,
  NumpadDivide,
  NumpadEnter,
  NumpadEqual,
  NumpadMultiply,
  NumpadSubtract,
  // F1 + n for n in 0..23.
  F1 = 120,
  F24 = F1 + 23,
  MediaPlay = 150,
  MediaPause,
  MediaPlayPause,
  MediaStop,
  MediaTrackNext,
  MediaTrackPrevious,
  AudioVolumeDown,
  AudioVolumeUp,
  AudioVolumeMute,
};

struct Accelerator {
  std::uint16_t modifiers = 0;  // Modifier bits
  AcceleratorKey key = AcceleratorKey::Space;

  // The same combination always has the same id: the modifier bits in the upper 16 bits, the
  // key in the lower ones.
  std::uint32_t id() const {
    return (std::uint32_t{modifiers} << 16) | static_cast<std::uint16_t>(key);
  }
  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text. Each "+"-separated token is trimmed and compared in upper case;
// an empty token, a token after the key, a missing key or an unknown key fails with a
// Runtime error whose text says which.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace platform

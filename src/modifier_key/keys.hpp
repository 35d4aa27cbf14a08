// The single modifier keys a main shortcut may name instead of an accelerator.
#pragma once

#include <cstdint>
#include <string_view>

namespace modifier_key {

// The names are the texts used in `mainShortcut` and in the capture event. Only the right Alt
// and the right Ctrl are detected on this desktop.
enum class ModifierKey : std::uint8_t {
  MetaRight = 0,
  AltRight = 1,
  ControlRight = 2,
  Fn = 3,
  None = 255,
};

// "MetaRight", "AltRight", "ControlRight", "Fn"; empty for None.
std::string_view name_of(ModifierKey key);

// The detected single key a text names: trimmed, then exactly "AltRight" or "ControlRight",
// case and all. Every other text, "MetaRight" and "Fn" included, names none.
ModifierKey key_named(std::string_view text);

}  // namespace modifier_key

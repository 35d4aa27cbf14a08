/*
 * Converts between single modifier keys and their texts: name_of names all four keys, while
 * key_named accepts only the two detected ones, after trimming.
 */
#include "modifier_key/keys.hpp"

#include "util/text.hpp"

namespace modifier_key {

std::string_view name_of(ModifierKey key) {
  switch (key) {
    case ModifierKey::MetaRight:
      return "MetaRight";
    case ModifierKey::AltRight:
      return "AltRight";
    case ModifierKey::ControlRight:
      return "ControlRight";
    case ModifierKey::Fn:
      return "Fn";
    case ModifierKey::None:
      break;
  }
  // None, or any value outside the enum, gives an empty view.
  return {};
}

ModifierKey key_named(std::string_view text) {
  const std::string_view trimmed = util::text::trim_unicode(text);
  if (trimmed == "AltRight") return ModifierKey::AltRight;
  if (trimmed == "ControlRight") return ModifierKey::ControlRight;
  return ModifierKey::None;
}

}  // namespace modifier_key

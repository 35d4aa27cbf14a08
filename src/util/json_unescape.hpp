// JSON text made readable without changing its shape.
#pragma once

#include <string>
#include <string_view>

namespace util::json {

// JSON text as a reader would see it: the escapes in its strings ("\u00e4", "\/") replaced by
// the characters they spell, everything else (its layout, its order) as written. The escapes of
// a quote, a backslash and a control character stay, and so does a surrogate left without its
// pair: the text still reads as the JSON it is. Meant for text that parses as JSON; anything
// outside a string is copied as it stands.
std::string with_strings_unescaped(std::string_view text);

}  // namespace util::json

#include "util/json_unescape.hpp"

namespace util::json {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of "\uXXXX" at `at`, or -1.
long unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// For example 0xE4 becomes the two bytes C3 A4.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters whose escape stays: they would change how the text reads, or not show at all.
bool stays_escaped(char32_t c) {
  return c < 0x20 || c == '"' || c == '\\' || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string with_strings_unescaped(std::string_view text) {
  std::string out;
  // The output never grows: each replaced escape is longer than its UTF-8 (6 bytes to at most 3,
  // 12 to 4, 2 to 1).
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    // An escaped quote is consumed together with its backslash below, so only real quotes flip
    // in_string.
    if (!in_string || c != '\\' || at + 1 >= text.size()) {
      if (c == '"') in_string = !in_string;
      out += c;
      ++at;
      continue;
    }
    // An escape inside a string.
    const char kind = text[at + 1];
    if (kind == '/') {
      out += '/';
      at += 2;
      continue;
    }
    const long unit = unit_at(text, at);
    if (unit < 0) {
      // "\"", "\\", "\n" and their like stay as they are.
      out.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    char32_t code_point = static_cast<char32_t>(unit);
    std::size_t used = 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = unit_at(text, at + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                     (static_cast<char32_t>(low) - 0xDC00);
        used = 12;
      }
    }
    // Only the six characters of an unpaired surrogate are kept, so an escape right after it is
    // handled on the next pass.
    const bool lone_surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (lone_surrogate || stays_escaped(code_point)) {
      out.append(text.substr(at, 6));
      at += 6;
      continue;
    }
    append_utf8(out, code_point);
    at += used;
  }
  return out;
}

}  // namespace util::json

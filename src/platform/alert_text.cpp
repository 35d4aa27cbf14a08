#include "platform/alert_text.hpp"

namespace platform {
namespace {

void escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

// Where a path that starts at `from` ends: the next space, or the next CJK or full-width
// punctuation mark (U+3000-U+303F, U+FF00-U+FFEF), which the Chinese texts put right after one.
std::size_t path_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\t') return i;
    if (c == 0xE3 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80)
      return i;
    if (c == 0xEF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) == 0xBC ||
         static_cast<unsigned char>(text[i + 1]) == 0xBD ||
         static_cast<unsigned char>(text[i + 1]) == 0xBE ||
         static_cast<unsigned char>(text[i + 1]) == 0xBF))
      return i;
  }
  return text.size();
}

}  // namespace

std::string alert_markup(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool starts_path =
        text[i] == '/' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n');
    if (!starts_path) {
      const std::size_t next = text.find('/', i + 1);
      escaped(out,
              text.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? text.size() : next;
      continue;
    }
    const std::size_t end = path_end(text, i);
    // Each name kept whole; the "/" before it left outside, where a line may end.
    for (std::size_t at = i; at < end;) {
      out += '/';
      ++at;
      std::size_t slash = text.find('/', at);
      if (slash == std::string_view::npos || slash > end) slash = end;
      if (slash > at) {
        out += "<span allow_breaks=\"false\">";
        escaped(out, text.substr(at, slash - at));
        out += "</span>";
      }
      at = slash;
    }
    i = end;
  }
  return out;
}

}  // namespace platform

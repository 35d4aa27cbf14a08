#include "service/errors.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"

namespace service {
namespace {

// How much of the service's message (or of an unreadable answer) the log keeps.
constexpr std::size_t kLoggedChars = 300;

struct Parsed {
  std::string code;
  std::string message;
};

// The service's own error record, or nothing when the body has another shape.
std::optional<Parsed> read_body(std::string_view text) {
  auto value = util::json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return std::nullopt;
  const auto code = error->find("code");
  const auto message = error->find("message");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return Parsed{code->get<std::string>(), message->get<std::string>()};
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// What a side of a private text that is not a word character may touch and still stand alone.
// Not ".", "-", "!" and their like: the peer's sentences and numbers glue those to their words.
bool is_separator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("\"'`()[]{}<>,;:=&?/@|\\").contains(c);
}

// Whether a side of a hit whose edge byte is `edge` may touch `neighbour` (WholeTokens). An
// edge of ASCII punctuation needs a separator; any other edge, a word character or a byte of a
// letter of another script, needs only no ASCII word character there: text in a script without
// spaces glues a key to its words with nothing between ("密钥ab无效").
bool stands_apart(char edge, char neighbour) {
  const bool punctuation = static_cast<unsigned char>(edge) < 0x80 && !is_word_byte(edge);
  return punctuation ? is_separator(neighbour) : !is_word_byte(neighbour);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits at `at`, or -1 when any of them is not one.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// One character of a private text: its bytes, and its code point when they are well-formed
// UTF-8 (the escapes of JSON and HTML spell code points, not bytes).
struct Unit {
  std::string_view bytes;
  std::optional<char32_t> code_point;
};

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view bytes = text.substr(at, length);
    if (lead < 0x80) {
      units.push_back({bytes, lead});
    } else if (bytes.size() == length && lead >= 0xC2 && lead <= 0xF4 &&
               util::text::is_utf8(bytes)) {
      char32_t value = lead & (0x7F >> length);
      for (const char c : bytes.substr(1)) value = (value << 6) | (c & 0x3F);
      units.push_back({bytes, value});
    } else {
      units.push_back({text.substr(at, 1), std::nullopt});
      at += 1;
      continue;
    }
    at += length;
  }
  return units;
}

// A small set of positions in the text: where spellings of a private text's start could end.
using Ends = std::vector<std::size_t>;

void add_end(Ends& ends, std::size_t end) {
  if (std::ranges::find(ends, end) == ends.end()) ends.push_back(end);
}

// Where a spelling of the byte `want` that begins at `at` ends: the byte itself, its percent
// escape in either case of hex, or "+" for a space, as a URL or a form gives it.
void byte_spellings(std::string_view text, std::size_t at, char want, Ends& ends) {
  if (at >= text.size()) return;
  const char have = text[at];
  if (have == want || (want == ' ' && have == '+')) add_end(ends, at + 1);
  if (have == '%' && hex_at(text, at + 1, 2) == static_cast<unsigned char>(want))
    add_end(ends, at + 3);
}

// The escape of JSON for the code point at `at`: "\/", "\"" and their like, or "\uXXXX" (two
// of them for a code point beyond the Basic Multilingual Plane).
std::size_t json_spelling(std::string_view text, std::size_t at, char32_t want) {
  if (at + 1 >= text.size() || text[at] != '\\') return 0;
  constexpr std::string_view kShort = "\"\"\\\\//\bb\ff\nn\rr\tt";
  for (std::size_t i = 0; i < kShort.size(); i += 2)
    if (want == static_cast<unsigned char>(kShort[i]) && text[at + 1] == kShort[i + 1]) return 2;
  const auto unit_at = [&](std::size_t from) {
    return from + 1 < text.size() && text[from] == '\\' && text[from + 1] == 'u'
               ? hex_at(text, from + 2, 4)
               : -1;
  };
  if (want < 0x10000) return unit_at(at) == static_cast<long>(want) ? 6 : 0;
  const char32_t offset = want - 0x10000;
  const bool pair = unit_at(at) == static_cast<long>(0xD800 + (offset >> 10)) &&
                    unit_at(at + 6) == static_cast<long>(0xDC00 + (offset & 0x3FF));
  return pair ? 12 : 0;
}

// The character reference of HTML for the code point at `at`: "&amp;" and the four other names
// a page escapes with, "&#38;" or "&#x26;".
std::size_t html_spelling(std::string_view text, std::size_t at, char32_t want) {
  if (text[at] != '&') return 0;
  constexpr std::pair<char32_t, std::string_view> kNamed[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
  for (const auto& [named, reference] : kNamed)
    if (want == named && text.substr(at).starts_with(reference)) return reference.size();
  if (at + 2 >= text.size() || text[at + 1] != '#') return 0;
  const bool hex = text[at + 2] == 'x' || text[at + 2] == 'X';
  std::size_t end = at + (hex ? 3 : 2);
  std::uint64_t value = 0;
  const std::size_t first = end;
  // Leading zeros may pad it; more digits than that are no character.
  for (; end < text.size() && end - first < 12; ++end) {
    const int digit = hex                                      ? hex_value(text[end])
                      : (text[end] >= '0' && text[end] <= '9') ? text[end] - '0'
                                                               : -1;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
  }
  if (end == first || end >= text.size() || text[end] != ';' || value != want) return 0;
  return end + 1 - at;
}

// Where the spellings of one character that begin at `at` end.
void unit_spellings(std::string_view text, std::size_t at, const Unit& unit, Ends& ends) {
  if (at >= text.size()) return;
  if (unit.bytes.size() == 1) {
    byte_spellings(text, at, unit.bytes.front(), ends);
  } else {
    // Byte by byte, each as itself or percent-encoded: a byte of a longer character is never
    // "%", so at most one of the two stands there.
    std::size_t end = at;
    for (const char byte : unit.bytes) {
      if (end < text.size() && text[end] == byte) {
        end += 1;
      } else if (end < text.size() && text[end] == '%' &&
                 hex_at(text, end + 1, 2) == static_cast<unsigned char>(byte)) {
        end += 3;
      } else {
        end = std::string_view::npos;
        break;
      }
    }
    if (end != std::string_view::npos) add_end(ends, end);
  }
  if (!unit.code_point) return;
  if (const std::size_t used = json_spelling(text, at, *unit.code_point)) add_end(ends, at + used);
  if (const std::size_t used = html_spelling(text, at, *unit.code_point)) add_end(ends, at + used);
}

// Where the spellings of the private text `units` that begin at `at` end; `ends` is left empty
// when none begins there. `scratch` is only lent, to spare an allocation at each place tried.
void spelling_ends(std::string_view text, std::size_t at, std::span<const Unit> units, Ends& ends,
                   Ends& scratch) {
  ends.assign(1, at);
  for (const Unit& unit : units) {
    scratch.clear();
    for (const std::size_t from : ends) unit_spellings(text, from, unit, scratch);
    ends.swap(scratch);
    if (ends.empty()) return;
  }
}

}  // namespace

std::string mask(std::string text, std::span<const std::string> masked, Match match) {
  // One cursor per secret on its next hit; the masked text is built once, from the hits in the
  // order they stand: replacing each hit in place would move the whole rest of the text at
  // every hit.
  struct Cursor {
    std::string_view secret;
    std::vector<Unit> units;
    std::string starts;                   // the bytes a spelling of the secret may begin with
    bool literal_only = false;            // no other spelling can begin as the text itself does
    std::size_t at = std::string::npos;   // where its next hit begins
    std::size_t end = std::string::npos;  // and where it ends: a spelling may be longer
  };
  Ends ends;
  Ends scratch;
  const auto find_hit = [&](Cursor& cursor, std::size_t from) {
    const std::string_view secret = cursor.secret;
    const auto alone = [&](std::size_t at, std::size_t end) {
      return match == Match::Anywhere ||
             ((at == 0 || stands_apart(secret.front(), text[at - 1])) &&
              (end == text.size() || stands_apart(secret.back(), text[end])));
    };
    for (auto at = text.find_first_of(cursor.starts, from); at != std::string::npos;
         at = text.find_first_of(cursor.starts, at + 1)) {
      if (cursor.literal_only && std::string_view(text).substr(at).starts_with(secret)) {
        ends.assign(1, at + secret.size());
      } else {
        spelling_ends(text, at, cursor.units, ends, scratch);
      }
      // The longest spelling that stands as the match asks: "%25" rather than its "%" alone.
      std::size_t end = std::string::npos;
      for (const std::size_t candidate : ends)
        if (alone(at, candidate) && (end == std::string::npos || candidate > end)) end = candidate;
      if (end == std::string::npos) continue;
      cursor.at = at;
      cursor.end = end;
      return;
    }
    cursor.at = cursor.end = std::string::npos;
  };
  std::vector<Cursor> cursors;
  for (const auto& secret : masked) {
    if (std::ranges::all_of(secret, is_space)) continue;
    Cursor cursor{secret, units_of(secret), {secret.front(), '%'}};
    if (secret.front() == ' ') cursor.starts += '+';
    if (cursor.units.front().code_point) cursor.starts += "\\&";
    cursor.literal_only = !secret.contains('%') && !secret.contains('&') && !secret.contains('\\');
    find_hit(cursor, 0);
    if (cursor.at != std::string::npos) cursors.push_back(std::move(cursor));
  }
  if (cursors.empty()) return text;

  // Takes the earliest hit that begins before `before`, moving its cursor past it.
  const auto take_hit = [&](std::size_t before) -> std::optional<std::size_t> {
    Cursor* first = nullptr;
    for (auto& cursor : cursors)
      if (cursor.at < before && (!first || cursor.at < first->at)) first = &cursor;
    if (!first) return std::nullopt;
    const std::size_t end = first->end;
    find_hit(*first, end);
    return end;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // the end of what has been copied or masked so far
  for (;;) {
    const auto first = std::ranges::min_element(cursors, {}, &Cursor::at);
    if (first->at == std::string::npos) break;
    const std::size_t begin = first->at;
    std::size_t end = *take_hit(std::string::npos);
    // Hits that overlap this one, of any secret, are one masked run: neither leaves a piece.
    while (const auto more = take_hit(end)) end = std::max(end, *more);
    out.append(text, kept, begin - kept);
    out += "***";
    kept = end;
  }
  out.append(text, kept);
  return out;
}

AppError parse_error(std::uint16_t status, std::string_view body) {
  return parse_error(status, body, {});
}

AppError parse_error(std::uint16_t status, std::string_view body,
                     std::span<const std::string> masked, Match match) {
  // The service speaks UTF-8; anything else is shown as best we can rather than refused.
  const std::string text = util::text::decode_lossy(body);
  Parsed parsed;
  if (auto read = read_body(text)) {
    parsed = std::move(*read);
    parsed.code = mask(std::move(parsed.code), masked, match);
    // Masked before the cut, as below: the message may be as long as the peer likes.
    parsed.message = std::string(
        util::text::first_chars(mask(std::move(parsed.message), masked, match), kLoggedChars));
  } else {
    // Masked before the cut, so that a private text straddling it cannot leave a piece behind.
    const std::string whole = mask(text, masked, match);
    parsed.message = std::string(util::text::first_chars(whole, kLoggedChars));
  }
  logging::get(kLogTarget)
      ->warn("quillowind service {}: {} {}", http::status_text(status), parsed.code,
             parsed.message);
  return AppError::service(std::move(parsed.code), status);
}

}  // namespace service

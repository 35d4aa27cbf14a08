#include "service/errors.hpp"

#include <algorithm>
#include <optional>
#include <string>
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

bool is_hex_digit(char c, unsigned value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == kDigits[value];
}

// How many bytes of the text at `at` spell the byte `want`: the byte itself, its percent escape
// in either case of hex, or "+" for a space; 0 when none of them stands there.
std::size_t spelling_at(std::string_view text, std::size_t at, char want) {
  const char have = text[at];
  if (have == want || (want == ' ' && have == '+')) return 1;
  const auto byte = static_cast<unsigned char>(want);
  if (have == '%' && at + 2 < text.size() && is_hex_digit(text[at + 1], byte >> 4) &&
      is_hex_digit(text[at + 2], byte & 0xF))
    return 3;
  return 0;
}

// The end of a spelling of `secret` that begins at `at`, or npos when none begins there.
std::size_t spelling_end(std::string_view text, std::size_t at, std::string_view secret) {
  for (const char want : secret) {
    if (at >= text.size()) return std::string_view::npos;
    const std::size_t used = spelling_at(text, at, want);
    if (used == 0) return std::string_view::npos;
    at += used;
  }
  return at;
}

}  // namespace

std::string mask(std::string text, std::span<const std::string> masked, Match match) {
  // One cursor per secret on its next hit; the masked text is built once, from the hits in the
  // order they stand: replacing each hit in place would move the whole rest of the text at
  // every hit.
  struct Cursor {
    std::string_view secret;
    std::string starts;                   // the bytes a spelling of the secret may begin with
    std::size_t at = std::string::npos;   // where its next hit begins
    std::size_t end = std::string::npos;  // and where it ends: a spelling may be longer
  };
  const auto find_hit = [&](Cursor& cursor, std::size_t from) {
    const std::string_view secret = cursor.secret;
    for (auto at = text.find_first_of(cursor.starts, from); at != std::string::npos;
         at = text.find_first_of(cursor.starts, at + 1)) {
      const std::size_t end = spelling_end(text, at, secret);
      if (end == std::string::npos) continue;
      const bool alone = match == Match::Anywhere ||
                         ((at == 0 || stands_apart(secret.front(), text[at - 1])) &&
                          (end == text.size() || stands_apart(secret.back(), text[end])));
      if (!alone) continue;
      cursor.at = at;
      cursor.end = end;
      return;
    }
    cursor.at = cursor.end = std::string::npos;
  };
  std::vector<Cursor> cursors;
  for (const auto& secret : masked) {
    if (std::ranges::all_of(secret, is_space)) continue;
    Cursor cursor{secret, {secret.front(), '%'}};
    if (secret.front() == ' ') cursor.starts += '+';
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

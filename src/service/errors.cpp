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

}  // namespace

std::string mask(std::string text, std::span<const std::string> masked, Match match) {
  // One cursor per secret on its next hit; the masked text is built once, from the hits in the
  // order they stand: replacing each hit in place would move the whole rest of the text at
  // every hit.
  struct Cursor {
    std::string_view secret;
    bool word_front;  // a side of the secret that is not a word character cannot be glued
    bool word_back;
    std::size_t at = std::string::npos;  // where its next hit begins
  };
  const auto next_hit = [&](const Cursor& cursor, std::size_t from) {
    const std::size_t size = cursor.secret.size();
    for (auto at = text.find(cursor.secret, from); at != std::string::npos;
         at = text.find(cursor.secret, at + 1)) {
      const std::size_t end = at + size;
      const bool inside_a_word =
          match == Match::WholeRuns &&
          ((cursor.word_front && at > 0 && is_word_byte(text[at - 1])) ||
           (cursor.word_back && end < text.size() && is_word_byte(text[end])));
      if (!inside_a_word) return at;
    }
    return std::string::npos;
  };
  std::vector<Cursor> cursors;
  for (const auto& secret : masked) {
    if (secret.empty()) continue;
    Cursor cursor{secret, is_word_byte(secret.front()), is_word_byte(secret.back())};
    cursor.at = next_hit(cursor, 0);
    if (cursor.at != std::string::npos) cursors.push_back(cursor);
  }
  if (cursors.empty()) return text;

  // Takes the earliest hit that begins before `before`, moving its cursor past it.
  const auto take_hit = [&](std::size_t before) -> std::optional<std::size_t> {
    Cursor* first = nullptr;
    for (auto& cursor : cursors)
      if (cursor.at < before && (!first || cursor.at < first->at)) first = &cursor;
    if (!first) return std::nullopt;
    const std::size_t end = first->at + first->secret.size();
    first->at = next_hit(*first, end);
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

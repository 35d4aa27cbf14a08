#include "service/errors.hpp"

#include <algorithm>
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

}  // namespace

std::string mask(std::string text, std::span<const std::string> masked, Match match) {
  // Where each hit stands, as [begin, end) in `text`, in order of their beginnings. Each secret's
  // hits are found in one scan and merged in, and the masked text is built once at the end: a
  // replacement in place moved the whole rest of the text at every hit.
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  for (const auto& secret : masked) {
    if (secret.empty()) continue;
    // A side of the secret that is not a word character cannot be glued to a word.
    const bool word_front = is_word_byte(secret.front());
    const bool word_back = is_word_byte(secret.back());
    const std::size_t before = hits.size();
    for (auto at = text.find(secret); at != std::string::npos;) {
      const std::size_t end = at + secret.size();
      const bool inside_a_word = match == Match::WholeRuns &&
                                 ((word_front && at > 0 && is_word_byte(text[at - 1])) ||
                                  (word_back && end < text.size() && is_word_byte(text[end])));
      if (inside_a_word) {
        at = text.find(secret, at + 1);
        continue;
      }
      hits.emplace_back(at, end);
      at = text.find(secret, end);
    }
    std::inplace_merge(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(before),
                       hits.end());
  }
  if (hits.empty()) return text;

  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // the end of what has been copied or masked so far
  for (std::size_t i = 0; i < hits.size();) {
    auto [begin, end] = hits[i];
    // Hits of two secrets that overlap are one masked run, so that neither leaves a piece.
    for (++i; i < hits.size() && hits[i].first < end; ++i) end = std::max(end, hits[i].second);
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

#include "service/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "lib/logger.hpp"
#include "util/json_strict.hpp"

namespace service {
namespace {

// How much of an unreadable answer the log keeps.
constexpr std::size_t kLoggedChars = 300;

struct Phrase {
  long status;
  std::string_view text;
};

constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The length of the well-formed sequence at the start of `rest`, or 0 when it is ill-formed;
// `bad` is then the length of the maximal subpart to replace by one U+FFFD.
std::size_t sequence_length(std::string_view rest, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= rest.size()) return 0;
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return 0;
    bad = i + 1;
  }
  return length;
}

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

}  // namespace

std::string_view reason_phrase(long status) {
  const auto found = std::ranges::find(kPhrases, status, &Phrase::status);
  return found == std::end(kPhrases) ? std::string_view() : found->text;
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 1;
    const std::size_t length = sequence_length(bytes, bad);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < utf8.size(); ++end) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  return utf8.substr(0, end);
}

AppError parse_error(std::uint16_t status, std::string_view body) {
  // The service speaks UTF-8; anything else is shown as best we can rather than refused.
  const std::string text = decode_lossy(body);
  Parsed parsed;
  if (auto read = read_body(text)) {
    parsed = std::move(*read);
  } else {
    parsed.message = std::string(first_chars(text, kLoggedChars));
  }
  logging::get(kLogTarget)
      ->warn("quillowind service {}: {} {}", status_text(status), parsed.code, parsed.message);
  return AppError::service(std::move(parsed.code), status);
}

}  // namespace service

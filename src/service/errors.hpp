// Reading the built-in service's error answers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace service {

// The log target of this module.
inline constexpr char kLogTarget[] = "quillowind_lib::service";

// The answer's status and body as AppError::Service: the service's code when the body is its
// error record ({"error": {"code": "...", "message": "..."}}), the empty code otherwise. The
// service's message (or the unreadable body) only goes to the log (warning), cut to its first
// 300 characters, never into the error. Never fails.
AppError parse_error(std::uint16_t status, std::string_view body);

// How a private text is looked for in what came back.
enum class Match {
  // Wherever it stands: for texts that no ordinary word resembles (a session token from the
  // service, a sign-in code, a phone number, an address).
  Anywhere,
  // Only where it stands alone: a side of it that is ASCII punctuation (".", "-") must touch the
  // text's edge, white space, a bracket, a quote or a separator of an address or a list
  // (, ; : = & ? / @ |); any other side (an ASCII letter, digit or "_", or a letter of another
  // script) may not touch an ASCII letter, digit or "_". For a key the user chose, which may be
  // one letter, a common word or a full stop that the peer's own sentences and numbers hold.
  WholeTokens,
};

// The same, for an answer to a request that carried private texts (a session token, a sign-in
// code, a phone number or an address): the service may echo them in its message and even in
// its code, and the code goes on to the status that the pages receive. Each one is masked in
// the log line and in the error's code.
AppError parse_error(std::uint16_t status, std::string_view body,
                     std::span<const std::string> masked, Match match = Match::Anywhere);

// The text with every occurrence of each entry of `masked`, found as `match` says, replaced by
// "***"; occurrences of two entries that overlap become one "***". A peer may quote a text in
// another spelling than it was sent in, so each of its bytes is also found percent-encoded, in
// either case of hex ("%2F", "%2f"), and a space also as "+": the form a URL or a form gives it
// (a "%" of the text itself also as "%25"). Each of its characters is also found as JSON and
// HTML escape it ("\/", "\u00e4", "&amp;", "&#39;"): a peer's error page or JSON answer quotes
// what it read in its own escapes.
// An entry made only of white space is left out: it tells nothing, and it could not be told
// from the text's own spacing. Built in one pass over the text, however many occurrences there
// are.
std::string mask(std::string text, std::span<const std::string> masked,
                 Match match = Match::Anywhere);

}  // namespace service

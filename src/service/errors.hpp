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
  // Only where it is not part of a longer word (a run of ASCII letters, digits and "_"): for a
  // key the user chose, which may be one letter or a common word that the peer's own text
  // holds.
  WholeRuns,
};

// The same, for an answer to a request that carried private texts (a session token, a sign-in
// code, a phone number or an address): the service may echo them in its message and even in
// its code, and the code goes on to the status that the pages receive. Each one is masked in
// the log line and in the error's code.
AppError parse_error(std::uint16_t status, std::string_view body,
                     std::span<const std::string> masked, Match match = Match::Anywhere);

// The text with every occurrence of each non-empty entry of `masked`, found as `match` says,
// replaced by "***"; occurrences of two entries that overlap become one "***". Built in one pass
// over the text, however many occurrences there are.
std::string mask(std::string text, std::span<const std::string> masked,
                 Match match = Match::Anywhere);

}  // namespace service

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
// service's message only goes to the log (warning), never into the error. Never fails.
AppError parse_error(std::uint16_t status, std::string_view body);

// The same, for an answer to a request that carried private texts (a session token, a sign-in
// code, a phone number or an address): the service may echo them in its message, so each one
// is masked in the log line. The code in the error is the service's own, unmasked.
AppError parse_error(std::uint16_t status, std::string_view body,
                     std::span<const std::string> masked);

// The text with every occurrence of each non-empty entry of `masked` replaced by "***".
std::string mask(std::string text, std::span<const std::string> masked);

}  // namespace service

// Reading the built-in service's error answers, and the few helpers every reader of an HTTP
// error answer shares: the status with its reason phrase and safe, lossy cuts of a body.
#pragma once

#include <cstddef>
#include <cstdint>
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

// "401 Unauthorized": the number and the standard HTTP reason phrase, or "<unknown status code>"
// for a status that has none.
std::string status_text(long status);

// The standard reason phrase, or empty for a status that has none.
std::string_view reason_phrase(long status);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD, so that text from
// outside can go into an error, a log line or an event.
std::string decode_lossy(std::string_view bytes);

// At most `count` characters (code points) from the start of valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t count);

}  // namespace service

// Reading the built-in service's error answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.hpp"

namespace service {

// The log target of this module.
inline constexpr char kLogTarget[] = "quillowind_lib::service";

// The answer's status and body as AppError::Service: the service's code when the body is its
// error record ({"error": {"code": "...", "message": "..."}}), the empty code otherwise. The
// service's message only goes to the log (warning), never into the error. Never fails.
AppError parse_error(std::uint16_t status, std::string_view body);

}  // namespace service

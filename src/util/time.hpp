// Times as the application stores them: UTC RFC 3339 text with the offset "+00:00" and a
// fraction of 0, 3, 6 or 9 digits. Stored times are compared as text, so every time that is
// written or compared goes through this one form.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace util::time {

using Clock = std::chrono::system_clock;

// The stored form of a point in time, with microseconds ("2026-12-14T09:30:00.123456+00:00").
std::string to_stored(Clock::time_point t);
// Now, in the stored form.
std::string now_stored();
// Any RFC 3339 time ("...Z", "+08:00", a fraction of any length) rewritten in the stored form
// for the same instant; the fraction keeps its digits, padded with zeros to the next of 0, 3,
// 6 or 9 digits (more than 9 are cut to 9).
// Anything else is an error (AppError::Message with the offending text).
Result<std::string> normalise(std::string_view rfc3339);
// Reads an RFC 3339 time.
Result<Clock::time_point> parse(std::string_view rfc3339);

}  // namespace util::time

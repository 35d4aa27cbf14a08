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
// Reads an RFC 3339 time. An instant the clock cannot hold (its count of nanoseconds reaches
// only from 1677 to 2262) is an error, never a wrapped time.
Result<Clock::time_point> parse(std::string_view rfc3339);
// An RFC 3339 time from outside as a bound on stored times: the stored form of the first whole
// microsecond at or after it, so that ">= from" and "< to" keep their meaning as text. Covers
// every four-digit year; an instant that UTC puts before year 0000 or after 9999 becomes a text
// below or above every stored time. Anything else is the error of normalise.
Result<std::string> stored_bound(std::string_view rfc3339);

}  // namespace util::time

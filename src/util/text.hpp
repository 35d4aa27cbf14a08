// Small helpers over UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util::text {

// The text without leading and trailing Unicode white space (the White_Space property, so a
// no-break space or an ideographic space counts as well as ASCII blanks and line breaks).
// Bytes that are not valid UTF-8 are never white space and stop the trimming there.
std::string_view trim_unicode(std::string_view utf8);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD, so that text from
// outside can go into an error, a log line or an event.
std::string decode_lossy(std::string_view bytes);

// At most `count` characters (code points) from the start of valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t count);

}  // namespace util::text

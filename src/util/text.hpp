// Small helpers over UTF-8 text.
#pragma once

#include <string_view>

namespace util::text {

// The text without leading and trailing Unicode white space (the White_Space property, so a
// no-break space or an ideographic space counts as well as ASCII blanks and line breaks).
// Bytes that are not valid UTF-8 are never white space and stop the trimming there.
std::string_view trim_unicode(std::string_view utf8);

}  // namespace util::text

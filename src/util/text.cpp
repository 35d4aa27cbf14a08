#include "util/text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace util::text {

std::string_view trim_unicode(std::string_view utf8) {
  // ICU's macros take int32_t offsets; nothing this trims (addresses, model names) comes near
  // 2 GiB, so a larger text is left as it is rather than walked with truncated offsets.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return utf8;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence gives a negative c, which is not white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }

  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace util::text

// Small helpers over UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// At most `count` characters from the start of valid UTF-8 text, followed by "…" when anything
// was left out, so that a reader knows there was more.
std::string shorten(std::string_view utf8, std::size_t count);

// The text without control characters: C0 but tab, line feed and carriage return, DEL, and C1
// (U+0080 to U+009F). A peer's text may carry NULs and terminal escapes that no text field,
// clipboard, document or log line should receive. Bytes that are not valid UTF-8 are kept.
std::string drop_controls(std::string_view utf8);

// Words of a UTF-8 text: each CJK ideograph, kana or Hangul syllable is one word; any other run
// of letters and digits is one word, and it goes on through an apostrophe, U+2019 or a hyphen
// between its letters. Bytes that are not valid UTF-8 count as U+FFFD, which ends a run.
std::uint64_t word_count(std::string_view utf8);

// Whether the bytes are well-formed UTF-8: no overlong form, surrogate or code point above
// U+10FFFF, and no sequence cut short.
bool is_utf8(std::string_view bytes);

}  // namespace util::text

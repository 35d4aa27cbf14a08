// Where a long text is cut. Defined with the other text helpers (text.cpp), whose reading of
// letters and scripts it shares.
#pragma once

#include <cstddef>
#include <string_view>

namespace util::text {

// At most `count` characters from the start of UTF-8 text, ending where a word ends when one
// ends within `reach` characters before that: a cut that leaves a letter, digit or joiner of a
// word written with spaces on each side would split the word ("laz"). In a script without
// spaces every character is a word. With no word's end in reach (one long run), the cut falls
// between two characters.
std::string_view first_chars_at_word_end(std::string_view utf8, std::size_t count,
                                         std::size_t reach);

}  // namespace util::text

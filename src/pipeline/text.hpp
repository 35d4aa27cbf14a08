// Word count and waveform peaks: the two pure text helpers a take's numbers come from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pipeline {

// Words of a UTF-8 text: each CJK ideograph, kana or Hangul syllable is one word; any other run
// of letters and digits is one word, and it goes on through an apostrophe, U+2019 or a hyphen
// between its letters. Bytes that are not valid UTF-8 count as U+FFFD, which ends a run.
std::uint64_t word_count(std::string_view utf8);

// A waveform summary of at most 56 values from 0 to 255 (square root of each bucket's peak),
// separated by single spaces; empty for no samples. NaN samples are ignored.
std::string peaks(std::span<const float> samples);

}  // namespace pipeline

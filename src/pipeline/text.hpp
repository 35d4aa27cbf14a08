// Word count and waveform peaks: the two pure helpers a take's numbers come from.
#pragma once

#include <span>
#include <string>

#include "util/text.hpp"

namespace pipeline {

// Storage counts words too (the edit, the usage backfill), so the count lives with the other
// text helpers below it; the dictation knows it by this name.
using util::text::word_count;

// A waveform summary of at most 56 values from 0 to 255 (square root of each bucket's peak),
// separated by single spaces; empty for no samples. NaN samples are ignored.
std::string peaks(std::span<const float> samples);

}  // namespace pipeline

// Word count, waveform peaks and the bound of a transcript: the pure helpers a take's numbers
// and text come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ai/transcribe.hpp"
#include "util/text.hpp"

namespace pipeline {

// Storage counts words too (the edit, the usage backfill), so the count lives with the other
// text helpers below it; the dictation knows it by this name.
using util::text::word_count;

// A waveform summary of at most 56 values from 0 to 255 (square root of each bucket's peak),
// separated by single spaces; empty for no samples. NaN samples are ignored.
std::string peaks(std::span<const float> samples);

// The most characters (code points) a transcript of a recording this long may hold. Brisk
// English runs at about 20 characters a second, Chinese at about 5, and the fastest talkers on
// record stay under 70: 80 a second is more than any speech, and the allowance gives room for
// the punctuation and layout a provider adds and for a very short recording. The longest
// recording a dictation keeps (295 s) may so hold 24,600 characters; a provider that answers
// more (a megabyte of one word, endless blank lines) is not transcribing what was said.
inline constexpr std::int64_t kTranscriptCharsPerSecond = 80;
inline constexpr std::size_t kTranscriptAllowanceChars = 1000;
std::size_t transcript_ceiling(std::int64_t duration_ms);

// Cuts each text of a transcript that is longer than the ceiling of a recording this long to
// within it: at a word's end when one is near, else on a character boundary, trimmed again at
// its end and followed by "…", the ceiling's last character. True when anything was cut. The
// transcript stays non-empty: what the provider heard begins with a character that is not
// white space.
bool bound_transcript(ai::Transcript& transcript, std::int64_t duration_ms);

// What a take whose text was cut says about it, in its `error`: a mark that the pages word in
// the language they show at the time (a take outlives a change of language), naming a server on
// this computer as such and any other provider as a provider.
inline constexpr std::string_view kCutByProvider = "cut:provider";
inline constexpr std::string_view kCutByLocalServer = "cut:local-server";
std::string_view cut_note(const db::Provider& provider);

}  // namespace pipeline

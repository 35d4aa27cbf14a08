#include "pipeline/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "ai/local.hpp"
#include "util/text_cut.hpp"

namespace pipeline {
namespace {

constexpr std::size_t kPeakBuckets = 56;

}  // namespace

std::string peaks(std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  const std::size_t bucket = (n + kPeakBuckets - 1) / kPeakBuckets;

  std::string out;
  out.reserve(kPeakBuckets * 4);
  for (std::size_t start = 0; start < n; start += bucket) {
    float peak = 0.0f;
    for (float sample : samples.subspan(start, std::min(bucket, n - start))) {
      if (!std::isnan(sample)) peak = std::max(peak, std::fabs(sample));
    }
    // The square root lifts quiet speech so that it still shows in the history's waveform.
    const float scaled = std::clamp(std::min(1.0f, std::sqrt(peak)) * 255.0f, 0.0f, 255.0f);
    const auto value = static_cast<unsigned>(scaled);

    char digits[4];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    if (!out.empty()) out.push_back(' ');
    out.append(digits, end);
  }
  return out;
}

std::size_t transcript_ceiling(std::int64_t duration_ms) {
  // Longer than any recording; keeps the product far from overflowing.
  constexpr std::int64_t kLongest = std::int64_t{1} << 40;
  const std::int64_t ms = std::clamp<std::int64_t>(duration_ms, 0, kLongest);
  return kTranscriptAllowanceChars +
         static_cast<std::size_t>(ms * kTranscriptCharsPerSecond / 1000);
}

namespace {

// How far before the ceiling a cut looks for a word's end: further than most words are long.
constexpr std::size_t kWordEndReach = 30;

// True when the text was longer than `ceiling` characters and is now cut within it, at a word's
// end when one is near, and marked with "…": the text is pasted and stored as it is, and a
// reader must see that it goes on.
bool cut_to(std::string& text, std::size_t ceiling) {
  if (util::text::first_chars(text, ceiling).size() == text.size()) return false;
  // The mark takes the last character of the ceiling.
  const std::string_view kept =
      util::text::first_chars_at_word_end(text, ceiling - 1, kWordEndReach);
  // The end of a cut may fall among blanks; the stored text is trimmed as a whole text is.
  text = std::string(util::text::trim_unicode(kept)) + "…";
  return true;
}

}  // namespace

bool bound_transcript(ai::Transcript& transcript, std::int64_t duration_ms) {
  const std::size_t ceiling = transcript_ceiling(duration_ms);
  const bool heard = cut_to(transcript.transcript, ceiling);
  const bool shown = cut_to(transcript.output, ceiling);
  return heard || shown;
}

std::string_view cut_note(const db::Provider& provider) {
  return ai::transcribe::runs_on_this_computer(provider) ? kCutByLocalServer : kCutByProvider;
}

}  // namespace pipeline

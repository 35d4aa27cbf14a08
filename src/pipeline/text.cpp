#include "pipeline/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pipeline {
namespace {

// Languages written without spaces: every character is a word of its own.
bool is_cjk(UChar32 c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // Below these two code points nothing non-ASCII is alphabetic or numeric either.
  if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (c < 0xB2) return false;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Joiners keep a word together ("don't", "state-of-the-art") only once a word has begun.
bool is_joiner(UChar32 c) {
  return c == '\'' || c == 0x2019 || c == '-';
}

constexpr std::size_t kPeakBuckets = 56;

}  // namespace

std::uint64_t word_count(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::size_t length = utf8.size();
  std::uint64_t count = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (is_cjk(c)) {
      ++count;
      in_run = false;
    } else if (is_alphanumeric(c)) {
      if (!in_run) ++count;
      in_run = true;
    } else if (!(in_run && is_joiner(c))) {
      in_run = false;
    }
  }
  return count;
}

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

}  // namespace pipeline

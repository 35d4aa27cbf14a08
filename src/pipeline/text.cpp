#include "pipeline/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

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

}  // namespace pipeline

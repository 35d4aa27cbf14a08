#include "audio/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>

namespace audio {
namespace {

constexpr int kHalfSpan = 16;
constexpr int kTaps = 2 * kHalfSpan + 1;

// Below this magnitude the weight sum is treated as zero and the output sample is silence.
constexpr double kMinWeightSum = 2.220446049250313e-16;

using Weights = std::array<double, kTaps>;

// The weights of taps -16..16 around the base sample for an output that lies `frac` input
// samples (0 <= frac < 1) after it.
Weights tap_weights(double frac, double cutoff) {
  constexpr double pi = std::numbers::pi;
  Weights weights{};
  for (int j = -kHalfSpan; j <= kHalfSpan; ++j) {
    const double d = j - frac;
    const double x = cutoff * d;
    const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
    const double u = d * 0.0625;
    const double window = std::abs(u) > 1.0 ? 0.0
                                            : 0.42 - 0.5 * std::cos(pi * (u + 1.0)) +
                                                  0.08 * std::cos(2.0 * pi * (u + 1.0));
    weights[j + kHalfSpan] = sinc * window;
  }
  return weights;
}

double sum(const Weights& weights) {
  return std::accumulate(weights.begin(), weights.end(), 0.0);
}

}  // namespace

// The weights per fractional phase. Output i sits at input position i × rate / 16000, whose
// fraction is a multiple of gcd(rate, 16000) / 16000, so only 16000 / gcd distinct weight sets
// exist. When the output is shorter than that, building the whole table would cost more than
// computing each output's weights directly, so the table is then left empty.
class PhaseWeights {
 public:
  PhaseWeights(std::uint32_t rate, double cutoff, std::size_t outputs)
      : step_(std::gcd(rate, kTargetRate)), cutoff_(cutoff) {
    const std::size_t phases = kTargetRate / step_;
    if (phases > outputs) return;
    table_.reserve(phases);
    sums_.reserve(phases);
    for (std::size_t phase = 0; phase < phases; ++phase) {
      table_.push_back(tap_weights(fraction(phase * step_), cutoff_));
      sums_.push_back(sum(table_.back()));
    }
  }

  // The weights for an output whose position has the fractional part remainder / 16000.
  // `scratch` holds them when there is no table; the reference stays valid until the next call.
  const Weights& at(std::uint32_t remainder, Weights& scratch, double& total) const {
    if (table_.empty()) {
      scratch = tap_weights(fraction(remainder), cutoff_);
      total = sum(scratch);
      return scratch;
    }
    const std::size_t phase = remainder / step_;
    total = sums_[phase];
    return table_[phase];
  }

 private:
  static double fraction(std::uint64_t remainder) {
    return static_cast<double>(remainder) / static_cast<double>(kTargetRate);
  }

  std::uint32_t step_;
  double cutoff_;
  std::vector<Weights> table_;
  std::vector<double> sums_;
};

namespace {

// Compacting the kept input costs a copy of what stays; waiting until this much has been
// consumed keeps that copy rare.
constexpr std::size_t kCompactAfter = 8'192;

// All 33 taps inside the input. Four partial sums break the dependency chain of the additions;
// the order only changes the result far below the float rounding of the output.
double dot_all_taps(const float* x, const Weights& w) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  for (int j = 0; j + 4 <= kTaps; j += 4) {
    a0 += static_cast<double>(x[j]) * w[j];
    a1 += static_cast<double>(x[j + 1]) * w[j + 1];
    a2 += static_cast<double>(x[j + 2]) * w[j + 2];
    a3 += static_cast<double>(x[j + 3]) * w[j + 3];
  }
  return (a0 + a1) + (a2 + a3) + static_cast<double>(x[kTaps - 1]) * w[kTaps - 1];
}

// One output sample around input position `base` of an input `n` samples long, of which
// `window` holds the samples from `window_start` on (at least those the taps reach). Shared by
// the whole-recording and the streaming resampler, so both give the same bytes.
float filter_at(const float* window, std::int64_t window_start, std::int64_t n, std::int64_t base,
                const Weights& w, double weight_sum) {
  double acc = 0.0;
  if (base - kHalfSpan >= 0 && base + kHalfSpan < n) {
    acc = dot_all_taps(window + (base - kHalfSpan - window_start), w);
  } else {
    // Near the ends only taps inside the input count, in the sum of weights as well: that
    // keeps the gain at one without padding or mirroring the signal.
    const std::int64_t first = std::max<std::int64_t>(base - kHalfSpan, 0);
    const std::int64_t last = std::min<std::int64_t>(base + kHalfSpan, n - 1);
    weight_sum = 0.0;
    for (std::int64_t k = first; k <= last; ++k) {
      const double weight = w[k - base + kHalfSpan];
      acc += static_cast<double>(window[k - window_start]) * weight;
      weight_sum += weight;
    }
  }
  double y = std::abs(weight_sum) > kMinWeightSum ? acc / weight_sum : 0.0;
  if (y < -1.0) y = -1.0;
  if (y > 1.0) y = 1.0;
  return static_cast<float>(y);
}

double cutoff_for(std::uint32_t rate) {
  const double ratio = static_cast<double>(kTargetRate) / rate;
  return ratio < 1.0 ? 0.94 * ratio : 0.94;
}

std::size_t output_count(std::size_t inputs, std::uint32_t rate) {
  const double ratio = static_cast<double>(kTargetRate) / rate;
  const double length = std::round(static_cast<double>(inputs) * ratio);
  return length > 0.0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

std::vector<float> resample(std::span<const float> samples, std::uint32_t rate) {
  if (rate == 0) return {};
  const std::size_t outputs = output_count(samples.size(), rate);
  std::vector<float> out(outputs);
  if (outputs == 0) return out;

  const PhaseWeights phases(rate, cutoff_for(rate), outputs);
  const auto n = static_cast<std::int64_t>(samples.size());
  const float* input = samples.data();

  // The position i × rate / 16000 is tracked as an exact integer base and remainder, so the
  // phase index never drifts the way an accumulated floating-point position would.
  const std::int64_t base_step = rate / kTargetRate;
  const std::uint32_t remainder_step = rate % kTargetRate;
  std::int64_t base = 0;
  std::uint32_t remainder = 0;
  Weights scratch;
  for (std::size_t i = 0; i < outputs; ++i) {
    double weight_sum = 0.0;
    const Weights& w = phases.at(remainder, scratch, weight_sum);
    out[i] = filter_at(input, 0, n, base, w, weight_sum);

    base += base_step;
    remainder += remainder_step;
    if (remainder >= kTargetRate) {
      remainder -= kTargetRate;
      ++base;
    }
  }
  return out;
}

Resampler::Resampler(std::uint32_t rate) : rate_(rate) {}

Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

void Resampler::advance() {
  base_ += static_cast<std::int64_t>(rate_ / kTargetRate);
  remainder_ += rate_ % kTargetRate;
  if (remainder_ >= kTargetRate) {
    remainder_ -= kTargetRate;
    ++base_;
  }
  ++produced_;
}

void Resampler::emit(std::int64_t n, std::vector<float>& out) {
  if (!phases_) {
    // The table is built whole (no output count is known yet); its weights are the ones the
    // whole-recording path computes, whether that path tabulates them or not.
    phases_ = std::make_unique<PhaseWeights>(rate_, cutoff_for(rate_),
                                             std::numeric_limits<std::size_t>::max());
  }
  Weights scratch;
  double weight_sum = 0.0;
  const Weights& w = phases_->at(remainder_, scratch, weight_sum);
  out.push_back(filter_at(kept_.data(), kept_start_, n, base_, w, weight_sum));
  advance();
}

void Resampler::push(std::span<const float> samples, std::vector<float>& out) {
  if (rate_ == 0) return;
  kept_.insert(kept_.end(), samples.begin(), samples.end());
  seen_ += static_cast<std::int64_t>(samples.size());
  // An output is final once its last tap is in: the taps that fall outside the input only
  // matter at the end, and the end is not known yet.
  // Very high rates could otherwise run one output past the count that the final length gives.
  while (base_ + kHalfSpan < seen_ &&
         produced_ < output_count(static_cast<std::size_t>(seen_), rate_))
    emit(std::numeric_limits<std::int64_t>::max(), out);
  const std::int64_t needed_from = std::max<std::int64_t>(base_ - kHalfSpan, 0);
  const auto unused = static_cast<std::size_t>(needed_from - kept_start_);
  if (unused >= kCompactAfter) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(unused));
    kept_start_ = needed_from;
  }
}

void Resampler::finish(std::vector<float>& out) {
  if (rate_ == 0) return;
  const std::size_t outputs = output_count(static_cast<std::size_t>(seen_), rate_);
  while (produced_ < outputs) emit(seen_, out);
}

}  // namespace audio

#include "audio/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

}  // namespace

std::vector<float> resample(std::span<const float> samples, std::uint32_t rate) {
  if (rate == 0) return {};
  const double ratio = static_cast<double>(kTargetRate) / rate;
  const double length = std::round(static_cast<double>(samples.size()) * ratio);
  const std::size_t outputs = length > 0.0 ? static_cast<std::size_t>(length) : 0;
  std::vector<float> out(outputs);
  if (outputs == 0) return out;

  const double cutoff = ratio < 1.0 ? 0.94 * ratio : 0.94;
  const PhaseWeights phases(rate, cutoff, outputs);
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
    double acc = 0.0;
    if (base - kHalfSpan >= 0 && base + kHalfSpan < n) {
      acc = dot_all_taps(input + (base - kHalfSpan), w);
    } else {
      // Near the ends only taps inside the input count, in the sum of weights as well: that
      // keeps the gain at one without padding or mirroring the signal.
      const std::int64_t first = std::max<std::int64_t>(base - kHalfSpan, 0);
      const std::int64_t last = std::min<std::int64_t>(base + kHalfSpan, n - 1);
      weight_sum = 0.0;
      for (std::int64_t k = first; k <= last; ++k) {
        const double weight = w[k - base + kHalfSpan];
        acc += static_cast<double>(input[k]) * weight;
        weight_sum += weight;
      }
    }
    double y = std::abs(weight_sum) > kMinWeightSum ? acc / weight_sum : 0.0;
    if (y < -1.0) y = -1.0;
    if (y > 1.0) y = 1.0;
    out[i] = static_cast<float>(y);

    base += base_step;
    remainder += remainder_step;
    if (remainder >= kTargetRate) {
      remainder -= kTargetRate;
      ++base;
    }
  }
  return out;
}

}  // namespace audio

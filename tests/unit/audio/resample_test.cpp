/*
 * Checks audio::resample against reference_resample, a slow direct computation in double of the
 * same windowed-sinc interpolation to 16 kHz. The length, constant-signal and clamping tests pin
 * down its edges. The comparison tests run many rates and lengths, short and long, through both
 * paths and require every sample to agree within 1e-6.
 */
#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace {

// The interpolator computed the slow, direct way: weights evaluated per output sample from a
// floating-point position. The production code must agree with it to float rounding.
std::vector<float> reference_resample(std::span<const float> input, std::uint32_t rate) {
  constexpr double pi = std::numbers::pi;
  // r is output samples per input sample, and the output length rounds n × r. So 3 samples at 48
  // kHz give round(1.0) = 1, and 1 sample gives round(0.33) = 0.
  const double r = 16000.0 / rate;
  const double length = std::round(static_cast<double>(input.size()) * r);
  const std::size_t m = length > 0.0 ? static_cast<std::size_t>(length) : 0;
  // When downsampling, the cutoff shrinks with r so content above the new band is removed.
  // Upsampling keeps 0.94.
  const double fc = r < 1.0 ? 0.94 * r : 0.94;
  const auto n = static_cast<std::int64_t>(input.size());
  std::vector<float> out;
  out.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    // t is the output's position in input samples, and b is the input sample at or before it. Taps
    // run from b − 16 to b + 16, and those outside the input are skipped.
    const double t = static_cast<double>(i) / r;
    const auto b = static_cast<std::int64_t>(std::floor(t));
    double acc = 0.0;
    double wsum = 0.0;
    for (int j = -16; j <= 16; ++j) {
      const std::int64_t k = b + j;
      if (k < 0 || k >= n) continue;
      // d is the tap's distance from t. The sinc is set to 1 near x = 0 to avoid dividing zero by
      // zero.
      const double d = j + (static_cast<double>(b) - t);
      const double x = fc * d;
      const double s = std::abs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
      // Blackman window over |d| ≤ 16, with u = d / 16; it is zero beyond.
      const double u = d * 0.0625;
      const double w = std::abs(u) > 1.0 ? 0.0
                                         : 0.42 - 0.5 * std::cos(pi * (u + 1.0)) +
                                               0.08 * std::cos(2.0 * pi * (u + 1.0));
      acc += static_cast<double>(input[k]) * (s * w);
      wsum += s * w;
    }
    // Dividing by the weight sum renormalises near the ends, where some taps fall outside the
    // input. A sum no bigger than double epsilon gives 0, and the result is clamped to [-1, 1].
    double y = std::abs(wsum) > 2.220446049250313e-16 ? acc / wsum : 0.0;
    if (y < -1.0) y = -1.0;
    if (y > 1.0) y = 1.0;
    out.push_back(static_cast<float>(y));
  }
  return out;
}

// Speech-like test material: two tones, a deterministic noise component, and a few full-scale
// bursts so that clamping happens too.
std::vector<float> test_signal(std::size_t n, std::uint32_t rate) {
  std::vector<float> samples(n);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    double v = 0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
               0.2 * std::sin(2 * std::numbers::pi * 3100 * t) +
               0.2 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    if (i % 997 < 5) v = (i % 2 == 0) ? 1.0 : -1.0;
    samples[i] = static_cast<float>(v);
  }
  return samples;
}

struct LengthCase {
  std::size_t n;
  std::uint32_t rate;
  std::size_t expected;
};

// A zero rate yields an empty output. One sample at 48 kHz rounds 1/3 down to none.
TEST(Resample, OutputLengthIsTheRoundedRatio) {
  const LengthCase cases[] = {
      {48'000, 48'000, 16'000}, {44'100, 44'100, 16'000}, {1, 48'000, 0},
      {2, 48'000, 1},           {100, 8'000, 200},        {0, 44'100, 0},
      {3, 96'000, 1},           {3, 48'000, 1},           {10, 0, 0},
  };
  for (const auto& c : cases) {
    const std::vector<float> input(c.n, 0.25f);
    EXPECT_EQ(audio::resample(input, c.rate).size(), c.expected)
        << c.n << " samples at " << c.rate << " Hz";
  }
}

// Because the weights are divided by their sum, a constant stays constant even at both ends, where
// the filter is cut short.
TEST(Resample, ConstantSignalStaysConstantUpToBothEnds) {
  for (const std::uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u, 44'099u}) {
    for (const float c : {1.0f, -1.0f, 0.3f, 0.0f}) {
      const std::vector<float> input(3'000, c);
      const auto out = audio::resample(input, rate);
      ASSERT_FALSE(out.empty());
      EXPECT_NEAR(out.front(), c, 1e-6) << rate << " Hz, c = " << c;
      EXPECT_NEAR(out.back(), c, 1e-6) << rate << " Hz, c = " << c;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], c, 1e-6) << rate << " Hz, c = " << c << ", sample " << i;
      }
    }
  }
}

// The sinc rings around a jump from −1 to 1 and would overshoot, so this checks that clamping
// keeps every output within ±1.
TEST(Resample, FullScaleStepIsClampedToUnitRange) {
  for (const std::uint32_t rate : {8'000u, 44'100u, 48'000u}) {
    std::vector<float> input(2'000, -1.0f);
    std::fill(input.begin() + 1'000, input.end(), 1.0f);
    const auto out = audio::resample(input, rate);
    for (const float v : out) {
      ASSERT_GE(v, -1.0f) << rate;
      ASSERT_LE(v, 1.0f) << rate;
    }
  }
}

TEST(Resample, MatchesTheDirectComputation) {
  const std::uint32_t rates[] = {8'000,  11'025, 16'000,  22'050, 44'100,
                                 48'000, 96'000, 192'000, 44'099};
  // Lengths around 33, the 2 × 16 + 1 taps, probe inputs shorter than, equal to and longer than
  // the filter's span.
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 17, 33, 34, 100, 4'321};
  for (const std::uint32_t rate : rates) {
    for (const std::size_t n : lengths) {
      const auto input = test_signal(n, rate);
      const auto fast = audio::resample(input, rate);
      const auto slow = reference_resample(input, rate);
      ASSERT_EQ(fast.size(), slow.size()) << n << " samples at " << rate << " Hz";
      for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_NEAR(fast[i], slow[i], 1e-6) << n << " samples at " << rate << " Hz, output " << i;
      }
    }
  }
}

// Long enough that every phase of the rate's weight table is in use, including the rate
// coprime to 16 kHz whose table has 16000 entries.
TEST(Resample, MatchesTheDirectComputationWithFullPhaseTables) {
  for (const std::uint32_t rate : {44'100u, 44'099u, 8'001u}) {
    // Two seconds plus seven samples at each rate runs through every phase.
    const auto input = test_signal(rate * 2 + 7, rate);
    const auto fast = audio::resample(input, rate);
    const auto slow = reference_resample(input, rate);
    ASSERT_EQ(fast.size(), slow.size()) << rate;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_NEAR(fast[i], slow[i], 1e-6) << rate << " Hz, output " << i;
    }
  }
}

}  // namespace

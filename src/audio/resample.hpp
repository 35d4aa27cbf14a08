// Conversion of a whole recording to the 16 kHz mono rate that everything after the
// microphone works on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// The rate of every recording after capture: WAV files, uploads, peaks and durations.
inline constexpr std::uint32_t kTargetRate = 16'000;

// Resamples `samples` recorded at `rate` Hz to 16 kHz with a 33-tap windowed-sinc interpolator
// (Blackman window, cutoff 0.94 of the lower Nyquist frequency) whose weights are normalised
// by the sum of the taps that fall inside the input, so every output sample has unit gain,
// also at both ends. The result has round(n × 16000 / rate) samples, each clamped to [-1, 1].
// A rate of 0 gives an empty result. Cannot fail; safe to call from any thread.
//
// Runs while a client waits for the stopped recording, so the weights are computed once per
// fractional input position rather than per output sample: there are 16000 / gcd(rate, 16000)
// such positions (one at 48 kHz, 160 at 44.1 kHz), and for a rate coprime to 16000 the table
// holds 16000 × 33 doubles, about 4.2 MB, for the duration of the call.
std::vector<float> resample(std::span<const float> samples, std::uint32_t rate);

}  // namespace audio

// Conversion of a whole recording to the 16 kHz mono rate that everything after the
// microphone works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

class PhaseWeights;

// The same conversion fed block by block while a recording is captured: every output whose
// taps all lie in the input seen so far is final and given out at once, the few that reach
// past the end only when the end is known. The outputs equal `resample` over the whole input,
// bit for bit. One owner thread.
class Resampler {
 public:
  explicit Resampler(std::uint32_t rate);
  ~Resampler();
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;

  // Appends the outputs that `samples` completes to `out`.
  void push(std::span<const float> samples, std::vector<float>& out);
  // The input has ended: appends the remaining outputs. Push nothing after this.
  void finish(std::vector<float>& out);

 private:
  void emit(std::int64_t n, std::vector<float>& out);
  void advance();

  std::uint32_t rate_;
  std::unique_ptr<PhaseWeights> phases_;  // built on the first output
  std::vector<float> kept_;               // the input from kept_start_ on
  std::int64_t kept_start_ = 0;
  std::int64_t seen_ = 0;  // input samples pushed
  // The next output's input position, as an exact integer part and a remainder in 16000ths.
  std::int64_t base_ = 0;
  std::uint32_t remainder_ = 0;
  std::size_t produced_ = 0;
};

}  // namespace audio

// Speed of the recording's way to an upload: resampling to 16 kHz, measured against libsoxr's
// high-quality mode in the same run, and Ogg Opus encoding. After the table it prints the
// ratios and the time for the longest recording the pipeline allows, which `Stop` must
// resample well inside its client's 10-second wait.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "audio/opus.hpp"
#include "audio/resample.hpp"

namespace {

// Length in seconds of the signal for the main comparison runs; print_summary builds the run names
// it looks up from this same value.
constexpr std::int64_t kSeconds = 60;
// Used only by the last BM_ResampleOurs registration, whose time print_summary reports against the
// 10-second deadline.
constexpr std::int64_t kLongestRecordingSeconds = 295;

// Voice-like material: a few harmonics with a slow level change and some noise.
std::vector<float> test_signal(double seconds, std::uint32_t rate) {
  // Truncates toward zero: 60 s at 44,100 Hz gives 2,646,000 samples.
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(n);
  // The generator is seeded the same on every call, so each call with equal arguments yields the
  // same samples and the two resamplers compare on identical input.
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Linear congruential step, wrapping modulo 2^32 through unsigned overflow.
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    // Level swings between 0.1 and 0.9 at 0.7 Hz.
    const double level = 0.5 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t);
    double v = 0;
    // Five harmonics of 180 Hz (180 to 900 Hz) with weights 1/2 down to 1/6, so the sum stays
    // within ±1.45.
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 180.0 * h * t) / (h + 1);
    // The top 24 bits over 2^24 give [0, 1), so the noise spans ±0.025; the peak is 0.9 × 0.5 ×
    // 1.45 + 0.025 ≈ 0.68, inside the float range [-1, 1].
    v = level * 0.5 * v + 0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    samples[i] = static_cast<float>(v);
  }
  return samples;
}

// kIsRate divides by the run's measured time, so seconds of audio times iterations over time spent
// reads as how many times faster than real time the work ran.
void set_audio_rate(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(
      seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleOurs(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  const auto input = test_signal(seconds, rate);
  for (auto _ : state) {
    auto out = audio::resample(input, rate);
    benchmark::DoNotOptimize(out.data());
  }
  set_audio_rate(state, seconds);
}

void BM_ResampleSoxrHQ(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  const auto input = test_signal(seconds, rate);
  // Sized once outside the loop so allocation is not timed; the 64 extra samples leave room if
  // soxr produces slightly more than seconds × target rate.
  std::vector<float> out(static_cast<std::size_t>(std::ceil(seconds * audio::kTargetRate)) + 64);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  for (auto _ : state) {
    std::size_t done = 0;
    const soxr_error_t error =
        soxr_oneshot(rate, audio::kTargetRate, 1, input.data(), input.size(), nullptr, out.data(),
                     out.size(), &done, &io, &quality, nullptr);
    // soxr signals success with a null error; on failure the run is skipped, and the reporter's
    // error_occurred check keeps it out of the summary, which then shows NaN.
    if (error != nullptr) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_audio_rate(state, seconds);
}

void BM_OggOpus(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const auto input = test_signal(seconds, audio::kTargetRate);
  for (auto _ : state) {
    auto bytes = audio::opus::encode(input);
    if (!bytes) {
      state.SkipWithError(bytes.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  set_audio_rate(state, seconds);
}

BENCHMARK(BM_ResampleOurs)
    ->Args({48'000, kSeconds})
    ->Args({44'100, kSeconds})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSoxrHQ)
    ->Args({48'000, kSeconds})
    ->Args({44'100, kSeconds})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggOpus)->Arg(kSeconds)->Unit(benchmark::kMillisecond);
// The fixed iteration count becomes part of the run's name as "/iterations:3", which print_summary
// must include to find it.
BENCHMARK(BM_ResampleOurs)
    ->Args({48'000, kLongestRecordingSeconds})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The console table plus the mean wall time of every run, kept for the summary lines.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Records mean wall seconds per iteration, only for plain iteration runs; aggregate rows, failed
  // runs and zero-iteration runs are skipped, the last so nothing divides by zero.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    // Forwarding keeps the normal console table.
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of a run, or NaN when it did not run (filtered out or failed).
  double seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? std::nan("") : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void print_summary(const RecordingReporter& report) {
  // Names must match the registered arguments exactly, e.g. "BM_ResampleOurs/48000/60"; any
  // mismatch prints NaN instead of failing.
  const auto s = static_cast<int>(kSeconds);
  for (const int rate : {48'000, 44'100}) {
    const double ours = report.seconds(fmt::format("BM_ResampleOurs/{}/{}", rate, s));
    const double soxr = report.seconds(fmt::format("BM_ResampleSoxrHQ/{}/{}", rate, s));
    fmt::print(
        "resample {} s at {} Hz: ours {:.1f} ms, soxr HQ {:.1f} ms, ours/soxr = {:.2f}"
        " (goal: at most 3)\n",
        s, rate, ours * 1e3, soxr * 1e3, ours / soxr);
  }
  const double opus = report.seconds(fmt::format("BM_OggOpus/{}", s));
  // A 60 s encode taking 120 ms gives a factor of 0.002 and 500x.
  fmt::print("Ogg Opus {} s: {:.1f} ms, real-time factor {:.4f} ({:.0f}x faster than real time)\n",
             s, opus * 1e3, opus / s, s / opus);
  const auto longest = static_cast<int>(kLongestRecordingSeconds);
  const double stop = report.seconds(fmt::format("BM_ResampleOurs/48000/{}/iterations:3", longest));
  fmt::print("resample the longest recording ({} s at 48000 Hz): {:.1f} ms (deadline 10 s)\n",
             longest, stop * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it recognises; anything left over ends the program with status 1
  // before any run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The summary prints only after all runs, because it reads the times the reporter collected.
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}

// From the stop of a dictation to its upload leaving the application: stopping the microphone,
// the peaks, the WAV, the encoding for the provider and the request's assembly. Recordings of
// 10 and 60 seconds of real speech (espeak-ng, looped; `scripts/bench` makes the file and
// names it in QW_SPEECH_WAV), captured at 48 kHz, sent as WAV (a local server) and as Ogg Opus
// (the built-in service), each measured two ways in the same run:
//   whole     the recording resampled and encoded after the stop (the reference path);
//   streamed  resampled and encoded block by block while it was "captured", as the audio
//             thread's encoder does, so the stop only finishes the last frame and page.
// The audio thread is stood in for by a channel, so the figure is the application's own work,
// not the microphone's; the end-to-end measurement in `scripts/bench` adds the rest.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soxr.h>

#include "audio/audio.hpp"
#include "audio/live.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/test_app.hpp"
#include "pipeline/pipeline.hpp"
#include "util/memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCaptureRate = 48'000;
constexpr std::size_t kBlock = kCaptureRate / 50;  // a sound server's 20 ms block

[[noreturn]] void die(const char* step, const std::string& why) {
  std::fprintf(stderr, "pipeline_bench: %s: %s\n", step, why.c_str());
  std::exit(1);
}

// The speech file at the capture rate, once.
const std::vector<float>& speech() {
  static const std::vector<float> at_capture_rate = [] {
    const char* path = std::getenv("QW_SPEECH_WAV");
    if (path == nullptr) die("speech", "QW_SPEECH_WAV names no file (run it through make bench)");
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    auto samples = audio::decode_wav(file);
    if (!samples) die("speech", samples.error());
    if (file.size() < 28) die("speech", "no rate in the header");
    const std::uint32_t rate = file[24] | (file[25] << 8) | (file[26] << 16) | (file[27] << 24);
    std::vector<float> out(static_cast<std::size_t>(
        std::ceil(static_cast<double>(samples->size()) * kCaptureRate / rate)));
    std::size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (auto e = soxr_oneshot(rate, kCaptureRate, 1, samples->data(), samples->size(), nullptr,
                              out.data(), out.size(), &done, &io, &quality, nullptr))
      die("speech", e);
    out.resize(done);
    return out;
  }();
  return at_capture_rate;
}

std::vector<float> recording(std::size_t seconds) {
  const auto& voice = speech();
  std::vector<float> out(seconds * kCaptureRate);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = voice[i % voice.size()];
  return out;
}

// Stop-to-request times in seconds by (seconds, opus, streamed).
std::map<std::tuple<int, bool, bool>, std::vector<double>>& figures() {
  static std::map<std::tuple<int, bool, bool>, std::vector<double>> all;
  return all;
}

void stop_to_request(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const bool opus = state.range(1) != 0;
  const bool streamed = state.range(2) != 0;
  const auto captured_raw = recording(seconds);

  fakes::TestApp t;
  auto [sender, receiver] = audio::command_channel();
  auto& st = t.add_state(std::move(sender));
  // What the audio thread's encoder holds at the stop; filled before each run's start, since
  // the capture itself is not part of the figure.
  std::optional<audio::LiveEncoder> live;
  std::thread audio_thread([&, receiver = std::move(receiver)]() mutable {
    while (auto command = receiver.next()) {
      if (auto* start = std::get_if<audio::Start>(&*command)) {
        st.meter->capturing = true;
        if (streamed && start->ogg_opus != opus) die("start", "the wrong upload was asked for");
        start->reply.send({});
      } else if (auto* stop = std::get_if<audio::Stop>(&*command)) {
        st.meter->capturing = false;
        if (streamed) {
          stop->reply.send(live->finish());
          live.reset();
        } else {
          auto samples = audio::resample(captured_raw, kCaptureRate);
          const auto ms = audio::duration_ms(samples.size());
          stop->reply.send(audio::Captured{std::move(samples), ms, std::nullopt, std::nullopt});
        }
      } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
        st.meter->capturing = false;
        cancel->reply.send({});
      }
    }
  });

  auto provider = db::providers::insert(
      st.db,
      opus ? db::ProviderInput{"quillowind", "Built-in", "https://127.0.0.1:9/v1", "session", "asr",
                               nullptr}
           : db::ProviderInput{"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base", nullptr});
  if (!provider) die("provider", provider.error().display());
  auto settings = db::settings::load(st.db).value();
  settings.default_transcription_provider_id = provider->id;
  settings.history_retention = db::Retention::Off;  // storing comes after the upload
  if (!db::settings::save(st.db, settings)) die("settings", "not saved");

  std::atomic<Clock::time_point> sent{};
  std::atomic<std::size_t> bytes{0};
  t.app.pipeline.transcribe = [&](const http::Client&, const ai::TranscribeRequest& request) {
    sent = Clock::now();
    bytes = request.audio.bytes.size();
    return Result<ai::Transcript>(ai::Transcript{"text", "text"});
  };
  t.app.pipeline.deliver = [](lib::App&, const std::string&) { return Result<void>{}; };

  auto& times = figures()[{static_cast<int>(seconds), opus, streamed}];
  for (auto _ : state) {
    if (streamed) {
      live.emplace(kCaptureRate, opus);
      for (std::size_t at = 0; at < captured_raw.size(); at += kBlock)
        live->push(std::span(captured_raw).subspan(at, std::min(kBlock, captured_raw.size() - at)));
    }
    if (!pipeline::start(t.app)) die("start", "refused");
    auto stopped = Clock::now();
    if (auto done = pipeline::finish(t.app); !done) die("finish", done.error().display());
    const double took = std::chrono::duration<double>(sent.load() - stopped).count();
    state.SetIterationTime(took);
    times.push_back(took);
  }
  state.counters["upload_bytes"] = static_cast<double>(bytes.load());
  t.runtime.reset();
  t.app.state.reset();  // the last sender: the stand-in audio thread ends
  audio_thread.join();
}

BENCHMARK(stop_to_request)
    ->ArgNames({"seconds", "opus", "streamed"})
    ->ArgsProduct({{10, 60}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The streamed medians for the end-to-end measurement to print beside its own figures, as
// JSON {"<seconds> <format>": ms}, when QW_STOP_FIGURES names a file.
void save_streamed_figures() {
  const char* path = std::getenv("QW_STOP_FIGURES");
  if (path == nullptr) return;
  std::ofstream out(path);
  std::string sep;
  out << "{";
  for (const int seconds : {10, 60}) {
    for (const bool opus : {false, true}) {
      const double ms = median(figures()[{seconds, opus, true}]) * 1e3;
      out << fmt::format("{}\"{} {}\": {}", sep, seconds, opus ? "Ogg Opus" : "WAV",
                         std::isnan(ms) ? "null" : fmt::format("{:.3f}", ms));
      sep = ", ";
    }
  }
  out << "}\n";
}

void print_summary() {
  fmt::print(
      "\nstop -> request, real speech captured at 48 kHz (median of 10; goal: under 5 ms)\n");
  fmt::print("{:>9} {:>9} {:>12} {:>12} {:>8}\n", "recording", "format", "whole ms", "streamed ms",
             "ratio");
  for (const int seconds : {10, 60}) {
    for (const bool opus : {false, true}) {
      const double whole = median(figures()[{seconds, opus, false}]);
      const double streamed = median(figures()[{seconds, opus, true}]);
      fmt::print("{:>8}s {:>9} {:>12.2f} {:>12.2f} {:>7.0f}x\n", seconds, opus ? "Ogg Opus" : "WAV",
                 whole * 1e3, streamed * 1e3, whole / streamed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own allocator setting: with it, every large buffer is fresh memory, and the
  // figures pay for that as the program does.
  util::memory::give_back_large_blocks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  save_streamed_figures();
  benchmark::Shutdown();
  return 0;
}

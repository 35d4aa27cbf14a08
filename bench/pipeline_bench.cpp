// From the stop of a dictation to its upload leaving the application: stopping the microphone,
// the peaks, the WAV, the encoding for the provider and the request's assembly. Recordings of
// 10 and 60 seconds, sent as WAV (a local server) and as Ogg Opus (the built-in service).
// The audio thread is stood in for by a channel that answers the stop with ready samples, so
// the figure is the application's own work, not the microphone's.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/test_app.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* step, const std::string& why) {
  std::fprintf(stderr, "pipeline_bench: %s: %s\n", step, why.c_str());
  std::exit(1);
}

// Speech-like audio: a few tones with a slow swell, so the encoders have real work.
std::vector<float> speech_like(std::size_t seconds) {
  std::vector<float> out(seconds * 16'000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / 16'000.0;
    out[i] = static_cast<float>(0.3 * std::sin(t * 2.0) *
                                (std::sin(t * 2 * M_PI * 180) + 0.5 * std::sin(t * 2 * M_PI * 720)));
  }
  return out;
}

void stop_to_request(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const bool opus = state.range(1) != 0;
  const auto samples = speech_like(seconds);

  fakes::TestApp t;
  auto [sender, receiver] = audio::command_channel();
  auto& st = t.add_state(std::move(sender));
  std::thread audio_thread([&st, &samples, receiver = std::move(receiver)]() mutable {
    while (auto command = receiver.next()) {
      if (auto* start = std::get_if<audio::Start>(&*command)) {
        st.meter->capturing = true;
        start->reply.send({});
      } else if (auto* stop = std::get_if<audio::Stop>(&*command)) {
        st.meter->capturing = false;
        stop->reply.send(audio::Captured{samples, audio::duration_ms(samples.size())});
      } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
        st.meter->capturing = false;
        cancel->reply.send({});
      }
    }
  });

  auto provider = db::providers::insert(
      st.db, opus ? db::ProviderInput{"quillowind", "Built-in", "https://127.0.0.1:9/v1",
                                      "session", "asr", nullptr}
                  : db::ProviderInput{"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base",
                                      nullptr});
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

  for (auto _ : state) {
    if (!pipeline::start(t.app)) die("start", "refused");
    auto stopped = Clock::now();
    if (auto done = pipeline::finish(t.app); !done) die("finish", done.error().display());
    state.SetIterationTime(std::chrono::duration<double>(sent.load() - stopped).count());
  }
  state.counters["upload_bytes"] = static_cast<double>(bytes.load());
  t.runtime.reset();
  t.app.state.reset();  // the last sender: the stand-in audio thread ends
  audio_thread.join();
}

BENCHMARK(stop_to_request)
    ->ArgNames({"seconds", "opus"})
    ->Args({10, 0})
    ->Args({60, 0})
    ->Args({10, 1})
    ->Args({60, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

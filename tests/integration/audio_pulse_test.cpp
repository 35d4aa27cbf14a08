// Capture against a real PulseAudio server: the one scripts/e2e starts through
// scripts/audio-server, with a null sink "vspeaker" and a microphone "vmic" that hears it.
// Skipped when no such server was started (QW_AUDIO_SERVER unset).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio.hpp"
#include "audio/capture.hpp"
#include "audio/convert.hpp"
#include "audio/resample.hpp"
#include "fakes/scratch.hpp"
#include "lang/lang.hpp"
#include "platform/capture_pulse.hpp"
#include "state/state.hpp"
#include "util/product.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The capture library as start-up makes it.
std::unique_ptr<platform::CaptureBackend> pulse() {
  return platform::make_pulse_capture(
      {std::string(product::kName), std::string(product::kIdentifier)});
}

// Runs a program found on PATH with this process's environment (PULSE_SERVER included) and
// waits for it; its exit status, or -1 when it could not be run.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a program found on PATH writes, or none when it fails. The arguments are plain words.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The server's command line, which can do what the native protocol cannot (kill a stream).
int pacmd(const std::vector<std::string>& args) {
  std::vector<std::string> command = {
      "env", std::string("PULSE_RUNTIME_PATH=") + std::getenv("QW_AUDIO_RUNTIME"), "pacmd"};
  command.insert(command.end(), args.begin(), args.end());
  return run(command);
}

// This process's recording streams as the server lists them: index and source name.
struct SourceOutput {
  std::uint32_t index = 0;
  std::string source;
};
std::vector<SourceOutput> our_source_outputs() {
  auto outputs = output_of("pactl -f json list source-outputs");
  auto sources = output_of("pactl -f json list sources");
  if (!outputs || !sources) return {};
  std::map<std::uint32_t, std::string> names;
  for (const auto& source : nlohmann::json::parse(*sources))
    names[source["index"].get<std::uint32_t>()] = source["name"].get<std::string>();
  std::vector<SourceOutput> ours;
  for (const auto& output : nlohmann::json::parse(*outputs)) {
    const auto& props = output["properties"];
    if (props.value("application.process.id", "") != std::to_string(getpid())) continue;
    ours.push_back(
        {output["index"].get<std::uint32_t>(), names[output["source"].get<std::uint32_t>()]});
  }
  return ours;
}

// A second virtual microphone on the speaker, for as long as the scope lasts; the default source
// is vmic again afterwards.
class SecondMicrophone {
 public:
  SecondMicrophone() {
    auto index = output_of(
        "pactl load-module module-remap-source source_name=vmic2 master=vspeaker.monitor");
    if (index) module_ = std::stoi(*index);
  }
  ~SecondMicrophone() {
    (void)run({"pactl", "set-default-source", "vmic"});
    if (module_ >= 0) unload();
  }
  SecondMicrophone(const SecondMicrophone&) = delete;
  SecondMicrophone& operator=(const SecondMicrophone&) = delete;

  bool loaded() const { return module_ >= 0; }
  void unload() {
    (void)run({"pactl", "unload-module", std::to_string(module_)});
    module_ = -1;
  }

 private:
  int module_ = -1;
};

// What a capture's failure handler heard, and on which thread.
struct Heard {
  std::mutex mutex;  // guards causes
  std::vector<std::string> causes;

  audio::LostHandler handler() {
    return [this](const std::string& cause) {
      std::lock_guard lock(mutex);
      causes.push_back(cause);
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return causes;
  }
};

// Polls `what` every 20 ms for at most `limit`.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& what) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!what()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // the first channel
};

// The 16-bit PCM WAV files espeak-ng writes.
Wav read_wav(const fs::path& path) {
  std::string bytes = fakes::read_file(path);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  Wav wav;
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt ") {
      channels = u16(at + 10);
      wav.rate = u32(at + 12);
    } else if (id == "data") {
      for (std::size_t i = at + 8; i + 2 * channels <= at + 8 + size; i += 2 * channels)
        wav.samples.push_back(static_cast<std::int16_t>(u16(i)) / 32768.0f);
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

// The real capture library, but every stream keeps only its first `seconds` of samples when it
// closes, so that a capture stopped by the wall clock still has an exact length.
class FirstSeconds final : public audio::CaptureBackend {
 public:
  // What the test watches: the buffer of the latest stream and its rate.
  struct Watch {
    std::mutex mutex;  // guards both
    std::shared_ptr<audio::CaptureBuffer> buffer;
    std::uint32_t rate = 0;
  };

  FirstSeconds(std::unique_ptr<audio::CaptureBackend> real, std::uint32_t seconds,
               std::shared_ptr<Watch> watch)
      : real_(std::move(real)), seconds_(seconds), watch_(std::move(watch)) {}

  std::string_view host() const override { return real_->host(); }
  audio::CaptureResult<std::vector<audio::DeviceInfo>> input_devices() override {
    return real_->input_devices();
  }
  audio::CaptureResult<std::optional<std::string>> default_input() override {
    return real_->default_input();
  }
  audio::CaptureResult<std::vector<std::string>> endpoints() override { return real_->endpoints(); }
  audio::CaptureResult<audio::StreamConfig> default_config(const std::string& id) override {
    return real_->default_config(id);
  }
  audio::CaptureResult<std::unique_ptr<audio::Stream>> open(const std::string& id,
                                                            const audio::StreamConfig& config,
                                                            audio::Placement placement,
                                                            platform::BlockHandler on_block,
                                                            audio::ErrorHandler on_error) override {
    // The audio code's own sink, which holds the recording's buffer.
    auto* sink = on_block.target<audio::SampleSink>();
    auto buffer = sink ? sink->buffer : nullptr;
    // The audio code encodes blocks as they come, so the cut is made before they reach it:
    // whole frames up to the first seconds, nothing after.
    const std::size_t frame_bytes =
        std::size_t{config.channels} * audio::sample_bytes(config.format);
    auto left =
        std::make_shared<std::size_t>(std::size_t{seconds_} * config.sample_rate * frame_bytes);
    platform::BlockHandler first_seconds = [on_block = std::move(on_block),
                                            left](std::span<const std::byte> block) {
      const std::size_t n = std::min(block.size(), *left);
      *left -= n;
      on_block(block.first(n));
    };
    auto stream = real_->open(id, config, placement, std::move(first_seconds), std::move(on_error));
    if (!stream) return stream;
    {
      std::lock_guard lock(watch_->mutex);
      watch_->buffer = buffer;
      watch_->rate = config.sample_rate;
    }
    return std::make_unique<Trimmed>(std::move(*stream), buffer,
                                     std::size_t{seconds_} * config.sample_rate);
  }

 private:
  class Trimmed final : public audio::Stream {
   public:
    Trimmed(std::unique_ptr<audio::Stream> real, std::shared_ptr<audio::CaptureBuffer> buffer,
            std::size_t keep)
        : real_(std::move(real)), buffer_(std::move(buffer)), keep_(keep) {}
    ~Trimmed() override { real_.reset(); }
    audio::CaptureResult<void> start() override { return real_->start(); }
    audio::CaptureResult<void> pause() override { return real_->pause(); }

   private:
    std::unique_ptr<audio::Stream> real_;
    std::shared_ptr<audio::CaptureBuffer> buffer_;
    std::size_t keep_;
  };

  std::unique_ptr<audio::CaptureBackend> real_;
  std::uint32_t seconds_;
  std::shared_ptr<Watch> watch_;
};

// The real capture library, watched: `appended(watch)` counts the samples that the latest
// stream has delivered so far. The test server's microphone hears the null sink's monitor,
// which delivers in large, late chunks, so a test waits for samples rather than for time.
std::unique_ptr<audio::CaptureBackend> watched(std::shared_ptr<FirstSeconds::Watch> watch) {
  return std::make_unique<FirstSeconds>(pulse(), 3600, std::move(watch));
}

// Waits until the latest stream has delivered at least `at_least` of audio.
bool delivered(FirstSeconds::Watch& watch, std::chrono::milliseconds at_least) {
  return within(10s, [&] {
    std::lock_guard lock(watch.mutex);
    return watch.buffer && watch.buffer->appended() >=
                               watch.rate * static_cast<std::size_t>(at_least.count()) / 1000;
  });
}

// The best normalised cross-correlation of `pattern` against `signal` over every lag at which it
// fits entirely.
double best_correlation(const std::vector<float>& pattern, const std::vector<float>& signal) {
  if (pattern.empty() || signal.size() < pattern.size()) return 0.0;
  double pattern_energy = 0.0;
  for (float p : pattern) pattern_energy += double{p} * p;
  std::vector<double> energy(signal.size() + 1, 0.0);  // prefix sums of the signal's squares
  for (std::size_t i = 0; i < signal.size(); ++i)
    energy[i + 1] = energy[i] + double{signal[i]} * signal[i];
  double best = 0.0;
  for (std::size_t lag = 0; lag + pattern.size() <= signal.size(); ++lag) {
    double dot = 0.0;
    for (std::size_t i = 0; i < pattern.size(); ++i) dot += double{pattern[i]} * signal[lag + i];
    const double window = energy[lag + pattern.size()] - energy[lag];
    if (window > 0.0) best = std::max(best, dot / std::sqrt(pattern_energy * window));
  }
  return best;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QW_AUDIO_SERVER"))
      GTEST_SKIP() << "no test audio server: run through scripts/e2e";
  }

  audio::Sender spawn(std::unique_ptr<audio::CaptureBackend> capture) {
    return audio::spawn(meter, std::move(capture)).value();
  }

  std::shared_ptr<audio::Meter> meter = std::make_shared<audio::Meter>();
  fakes::ScopedUiLanguage english{false};
};

TEST_F(PulseCapture, ListsTheVirtualMicrophoneAsTheDefaultAndNoMonitors) {
  auto audio = spawn(pulse());
  auto devices = audio::list_devices(audio).value();
  auto vmic = std::find_if(devices.begin(), devices.end(),
                           [](const auto& d) { return d.id == "pulse:vmic"; });
  ASSERT_NE(vmic, devices.end());
  EXPECT_EQ(vmic->name, "Virtual microphone");
  EXPECT_TRUE(vmic->is_default);
  for (const auto& d : devices) {
    EXPECT_FALSE(d.id.ends_with(".monitor")) << d.id;
    if (d.id != "pulse:vmic") {
      EXPECT_FALSE(d.is_default) << d.id;
    }
  }
}

TEST_F(PulseCapture, OutputDevicesAndUnknownIdsAsAStartSeesThem) {
  auto audio = spawn(pulse());
  auto speaker = audio::start(audio, "pulse:vspeaker");
  ASSERT_FALSE(speaker.has_value());
  EXPECT_EQ(speaker.error().display(),
            "microphone: could not read the microphone settings: vspeaker is an output device, "
            "not a microphone");
  EXPECT_FALSE(meter->capturing.load());

  // A monitor is not offered as a device, so its id opens the default microphone.
  for (const char* id : {"pulse:unplugged", "pulse:vspeaker.monitor"}) {
    auto started = audio::start(audio, id);
    ASSERT_TRUE(started.has_value()) << id << ": " << started.error().display();
    EXPECT_TRUE(meter->capturing.load());
    audio::cancel(audio);
  }
}

TEST_F(PulseCapture, SpeechPlayedIntoTheSpeakerComesBackFromTheMicrophone) {
  fakes::TempDir dir;
  const fs::path wav_path = dir.path() / "speech.wav";
  ASSERT_EQ(run({"espeak-ng", "-s", "210", "-w", wav_path.string(), "Testing, one two three"}), 0);
  Wav speech = read_wav(wav_path);
  ASSERT_GT(speech.rate, 0u);
  ASSERT_FALSE(speech.samples.empty());

  auto watch = std::make_shared<FirstSeconds::Watch>();
  auto audio = spawn(std::make_unique<FirstSeconds>(pulse(), 2, watch));
  auto started = audio::start(audio, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_EQ(run({"paplay", "-d", "vspeaker", wav_path.string()}), 0);

  // Stop once two seconds have arrived; the stream then keeps exactly those.
  std::shared_ptr<audio::CaptureBuffer> buffer;
  std::uint32_t rate = 0;
  {
    std::lock_guard lock(watch->mutex);
    buffer = watch->buffer;
    rate = watch->rate;
  }
  ASSERT_NE(buffer, nullptr);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The encoder takes samples out as they come, so the count is of all that arrived.
  while (buffer->appended() < 2 * std::size_t{rate} && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(buffer->appended(), 2 * std::size_t{rate});

  auto captured = audio::stop(audio).value();
  EXPECT_EQ(captured.samples.size(), 32'000u);
  EXPECT_EQ(captured.duration_ms, 2'000u);

  // The file's speech somewhere in the capture. The null sink rewinds what it had rendered ahead
  // when playback starts, and the microphone hears that rewound audio only from the moment our
  // stream was last read: the capture may begin a little way into the file. So the pattern is
  // the speech from 0.2 s on, up to its last sound.
  std::vector<float> pattern = audio::resample(speech.samples, speech.rate);
  auto loud = [](float s) { return std::fabs(s) > 0.01f; };
  auto first_sound = std::find_if(pattern.begin(), pattern.end(), loud);
  auto last_sound = std::find_if(pattern.rbegin(), pattern.rend(), loud).base();
  ASSERT_GT(last_sound - first_sound, 12'000);
  pattern = std::vector<float>(first_sound + 3'200, last_sound);
  const double correlation = best_correlation(pattern, captured.samples);
  EXPECT_GT(correlation, 0.9) << "capture rate " << rate << " Hz";
}

// The server kills our stream (as when a device goes or the user ends it in a mixer): the capture
// ends there and says so at once, the stop answers what was recorded until then, and the next
// capture records again.
TEST_F(PulseCapture, AStreamTheServerKillsEndsTheCaptureAndKeepsWhatItRecorded) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
  };
  for (const auto& c : {Case{"half a second in", 500ms}, Case{"at once", 0ms}}) {
    SCOPED_TRACE(c.name);
    auto watch = std::make_shared<FirstSeconds::Watch>();
    auto audio = spawn(watched(watch));
    Heard heard;
    auto started = audio::start(audio, std::nullopt, false, heard.handler());
    ASSERT_TRUE(started.has_value()) << started.error().display();
    if (c.after > 0ms) {
      ASSERT_TRUE(delivered(*watch, c.after));
    }
    auto ours = our_source_outputs();
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(pacmd({"kill-source-output", std::to_string(ours[0].index)}), 0);

    ASSERT_TRUE(within(5s, [&] { return !heard.seen().empty(); }));
    EXPECT_EQ(heard.seen(), std::vector<std::string>{"Entity killed"});
    EXPECT_FALSE(meter->capturing.load());
    // What the stream delivered before the kill; nothing comes after it.
    std::size_t arrived = 0;
    std::uint32_t rate = 0;
    {
      std::lock_guard lock(watch->mutex);
      ASSERT_NE(watch->buffer, nullptr);
      arrived = watch->buffer->appended();
      rate = watch->rate;
    }
    ASSERT_GT(rate, 0u);
    auto captured = audio::stop(audio).value();
    EXPECT_EQ(captured.stream_failure, "Entity killed");
    // The stop answers all of that, however little: at once it may be nothing at all.
    EXPECT_NEAR(static_cast<double>(captured.duration_ms), 1000.0 * arrived / rate, 1.0)
        << arrived << " samples at " << rate << " Hz";
    EXPECT_EQ(captured.duration_ms, audio::duration_ms(captured.samples.size()));
    if (c.after > 0ms) {
      EXPECT_GE(captured.duration_ms, static_cast<std::uint64_t>(c.after.count()));
    }

    ASSERT_TRUE(audio::start(audio, std::nullopt).has_value());
    ASSERT_TRUE(delivered(*watch, 200ms));
    auto again = audio::stop(audio).value();
    EXPECT_FALSE(again.stream_failure);
    EXPECT_GT(again.duration_ms, 100u);
  }
}

// A microphone the user chose is the one they speak into: it keeps the stream when the system's
// default changes. Without a choice the stream follows the default.
TEST_F(PulseCapture, AChosenMicrophoneStaysWhenTheDefaultChanges) {
  struct Case {
    std::optional<std::string> id;
    const char* records_from;
  };
  for (const auto& c : {Case{"pulse:vmic", "vmic"}, Case{std::nullopt, "vmic2"}}) {
    SCOPED_TRACE(c.id.value_or("(the default)"));
    SecondMicrophone second;
    ASSERT_TRUE(second.loaded());
    auto watch = std::make_shared<FirstSeconds::Watch>();
    auto audio = spawn(watched(watch));
    Heard heard;
    ASSERT_TRUE(audio::start(audio, c.id, false, heard.handler()).has_value());
    auto ours = our_source_outputs();
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].source, "vmic");

    ASSERT_EQ(run({"pactl", "set-default-source", "vmic2"}), 0);
    std::this_thread::sleep_for(300ms);
    ours = our_source_outputs();
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].source, c.records_from);
    // The capture goes on wherever it records.
    EXPECT_TRUE(delivered(*watch, 200ms));
    EXPECT_TRUE(meter->capturing.load());
    EXPECT_TRUE(heard.seen().empty());
    auto captured = audio::stop(audio).value();
    EXPECT_FALSE(captured.stream_failure);
  }
}

// A chosen microphone that goes away is not swapped for another behind the user's back: the
// capture ends, as for any stream that fails.
TEST_F(PulseCapture, AChosenMicrophoneThatGoesAwayEndsTheCapture) {
  SecondMicrophone second;
  ASSERT_TRUE(second.loaded());
  auto watch = std::make_shared<FirstSeconds::Watch>();
  auto audio = spawn(watched(watch));
  Heard heard;
  ASSERT_TRUE(audio::start(audio, "pulse:vmic2", false, heard.handler()).has_value());
  ASSERT_TRUE(delivered(*watch, 200ms));
  second.unload();
  ASSERT_TRUE(within(5s, [&] { return !heard.seen().empty(); })) << "the stream moved on";
  EXPECT_TRUE(our_source_outputs().empty());
  auto captured = audio::stop(audio).value();
  EXPECT_TRUE(captured.stream_failure);
  EXPECT_GE(captured.duration_ms, 200u);
}

}  // namespace

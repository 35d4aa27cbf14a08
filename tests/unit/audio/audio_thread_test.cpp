/*
 * Drives the audio thread through its client calls (start, stop, cancel, list_devices) against a
 * FakeCapture whose script lists devices and stream configs and plays steps of byte blocks, delays
 * or errors. Rig spawns the thread with a shared Meter and keeps the fake's Record, through which
 * tests read the calls made, the open streams, the steps done and whether the capture was
 * destroyed. Tests wait until the scripted steps have played before Stop, so every block is in the
 * recording. The AudioClient tests skip the thread and serve command_channel by hand, to check
 * what the client does when the thread has ended, drops a request or answers late.
 */
#include "audio/audio.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/opus.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/scratch.hpp"
#include "state/state.hpp"

namespace {

using namespace std::chrono_literals;
using audio::SampleFormat;
using fakes::bytes_of;
using fakes::FakeCapture;
using Seen = FakeCapture::Seen;
using Strings = std::vector<std::string>;

// Values climb 0.00 to 0.99 and repeat every 100 samples, e.g. i = 150 gives 0.5, so a lost or
// reordered sample changes the comparison.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i % 100) / 100.0f;
  return out;
}

// A step that only delivers bytes; delay, error and the other Step fields keep their defaults.
FakeCapture::Step block(std::vector<std::byte> bytes) {
  return {.block = std::move(bytes)};
}

// Exact string match against the fake's call log, e.g. "open mic" but not "open mic staying".
bool has_call(const Seen& s, const std::string& call) {
  return std::find(s.calls.begin(), s.calls.end(), call) != s.calls.end();
}

// An audio thread on a scripted capture library, and its Meter.
class Rig {
 public:
  // The Record is taken before the fake is moved into the thread, because afterwards the test
  // holds no pointer to it; the Record is shared and outlives the fake.
  explicit Rig(FakeCapture::Script script) {
    auto fake = std::make_unique<FakeCapture>(std::move(script));
    record = fake->record();
    sender.emplace(audio::spawn(meter, std::move(fake)).value());
  }
  // The thread must be gone before the test's objects are.
  ~Rig() {
    // Dropping the Rig's Sender ends the thread's queue unless a test still holds a copy; waiting
    // for the fake's destruction keeps meter and record alive until the thread has finished with
    // them.
    sender.reset();
    EXPECT_TRUE(record->wait([](const Seen& s) { return s.destroyed; }));
  }

  // Requires sender to be set; tests that reset it must use their own copy instead.
  const audio::Sender& audio() const { return *sender; }
  Seen seen() const { return record->seen(); }
  void wait_for_steps(int n) {
    // An ASSERT here returns only from this helper, so the calling test goes on after a failed
    // wait.
    ASSERT_TRUE(record->wait([n](const Seen& s) { return s.steps_done >= n; }));
  }

  // Shared with the thread, which writes capturing and the level while the test reads them.
  std::shared_ptr<audio::Meter> meter = std::make_shared<audio::Meter>();
  std::shared_ptr<FakeCapture::Record> record;
  // Optional so that the destructor and tests can drop the Sender before the Rig goes.
  std::optional<audio::Sender> sender;
};

FakeCapture::Script microphone(audio::StreamConfig config,
                               std::vector<FakeCapture::Step> steps = {}) {
  FakeCapture::Script script;
  // The only device, input (the true), and the default, so a start with no id opens it with the
  // given config.
  script.devices = {{"mic", "Microphone", true, config}};
  script.default_id = "mic";
  script.steps = std::move(steps);
  return script;
}

// Every comparison made through this helper expects the English text.
std::string text_of(const AppError& e) {
  return e.display(false);
}

// The speakers have the third field false and are left out; "nameless" has no name and is listed
// under its id; every id gets the "pulse:" prefix.
TEST(AudioThread, ListsInputDevicesWithTheDefaultMarked) {
  FakeCapture::Script script;
  script.devices = {{"alsa_input.usb-mic", "USB microphone"},
                    {"nameless", std::nullopt},
                    {"alsa_output.speakers", "Speakers", false}};
  script.default_id = "nameless";
  Rig rig(std::move(script));

  auto devices = audio::list_devices(rig.audio()).value();
  const std::vector<audio::AudioDevice> expected = {
      {"pulse:alsa_input.usb-mic", "USB microphone", false},
      {"pulse:nameless", "pulse:nameless", true},
  };
  EXPECT_EQ(devices, expected);
  EXPECT_EQ(audio::to_json(devices[0]).dump(),
            R"({"id":"pulse:alsa_input.usb-mic","name":"USB microphone","isDefault":false})");
}

// Without a default no device is marked; a failing enumeration answers an empty list, not an
// error.
TEST(AudioThread, DeviceListWithoutDefaultOrWithAFailingEnumeration) {
  {
    FakeCapture::Script script = fakes::one_microphone();
    script.default_id.reset();
    Rig rig(std::move(script));
    EXPECT_EQ(audio::list_devices(rig.audio()).value(),
              (std::vector<audio::AudioDevice>{{"pulse:mic", "Microphone", false}}));
  }
  {
    FakeCapture::Script script = fakes::one_microphone();
    script.enumeration_fails = true;
    Rig rig(std::move(script));
    EXPECT_TRUE(audio::list_devices(rig.audio()).value().empty());
  }
}

// The device list is fetched first so the thread has certainly run; its name is cut to the 15
// characters Linux keeps.
TEST(AudioThread, RunsUnderItsTruncatedName) {
  Rig rig(fakes::one_microphone());
  ASSERT_TRUE(audio::list_devices(rig.audio()).has_value());
  EXPECT_EQ(rig.seen().thread_name, "quillowind-audi");
}

// Duration is samples / 16 at 16 kHz with integer division: 15 gives 0, 16 gives 1, 32,000 gives
// 2,000.
TEST(AudioThread, RecordingAt16kHzComesBackUnchangedWithItsDuration) {
  struct Case {
    std::size_t samples;
    std::uint64_t duration_ms;
  };
  // Zero samples: stopped before the first block.
  for (auto [n, ms] : {Case{0, 0}, Case{15, 0}, Case{16, 1}, Case{32'000, 2'000}}) {
    SCOPED_TRACE(n);
    std::vector<FakeCapture::Step> steps;
    // With n = 0 there is no step, so the wait below is satisfied at once and Stop answers an
    // empty recording.
    if (n > 0) steps.push_back(block(bytes_of(ramp(n))));
    Rig rig(microphone({1, 16'000, SampleFormat::F32}, steps));

    ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
    rig.wait_for_steps(static_cast<int>(steps.size()));
    auto captured = audio::stop(rig.audio()).value();
    EXPECT_EQ(captured.samples, ramp(n));
    EXPECT_EQ(captured.duration_ms, ms);
  }
}

TEST(AudioThread, EverySupportedFormatArrivesAsMonoFloat) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::byte> bytes;
    std::vector<float> expected;
  };
  // I8 -128/128 = -1 and 64/128 = 0.5; stereo I16 frames average (0.5 + 0) / 2 = 0.25 and (-1 + 0)
  // / 2 = -0.5; U8 255 and 1 become ±0.9921875 and cancel to 0, then 128 and 192 give (0 + 0.5) /
  // 2 = 0.25; U32 3221225472 minus 2^31 is 2^30, half of full scale.
  const Case cases[] = {
      {SampleFormat::I8, 1, bytes_of<std::int8_t>({-128, 64}), {-1.0f, 0.5f}},
      {SampleFormat::I16, 2, bytes_of<std::int16_t>({16384, 0, -32768, 0}), {0.25f, -0.5f}},
      {SampleFormat::I32, 1, bytes_of<std::int32_t>({1 << 30}), {0.5f}},
      {SampleFormat::U8, 2, bytes_of<std::uint8_t>({255, 1, 128, 192}), {0.0f, 0.25f}},
      {SampleFormat::U16, 1, bytes_of<std::uint16_t>({0, 49152}), {-1.0f, 0.5f}},
      {SampleFormat::U32, 1, bytes_of<std::uint32_t>({3221225472u}), {0.5f}},
      {SampleFormat::F32, 3, bytes_of<float>({0.5f, 0.5f, 0.5f}), {0.5f}},
      {SampleFormat::F64, 1, bytes_of<double>({-0.125}), {-0.125f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(audio::format_name(c.format));
    Rig rig(microphone({c.channels, 16'000, c.format}, {block(c.bytes)}));
    ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
    rig.wait_for_steps(1);
    EXPECT_EQ(audio::stop(rig.audio()).value().samples, c.expected);
  }
}

// 10 blocks × 4,800 frames = 48,000 frames, one second, so the 16 kHz output must be 16,000
// samples and 1,000 ms.
TEST(AudioThread, StopResamples48kHzTo16kHz) {
  // One second in ten blocks of 4,800 stereo frames.
  std::vector<FakeCapture::Step> steps;
  for (int i = 0; i < 10; ++i)
    steps.push_back(block(bytes_of(std::vector<float>(2 * 4'800, 0.25f))));
  Rig rig(microphone({2, 48'000, SampleFormat::F32}, steps));

  ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
  rig.wait_for_steps(10);
  auto captured = audio::stop(rig.audio()).value();
  ASSERT_EQ(captured.samples.size(), 16'000u);
  EXPECT_EQ(captured.duration_ms, 1'000u);
  // A constant stays that constant through the resampler, ends included.
  for (std::size_t i : {std::size_t{0}, std::size_t{8'000}, std::size_t{15'999}})
    EXPECT_NEAR(captured.samples[i], 0.25f, 1e-6f) << i;
}

// The stop answers the files built while the blocks came, equal to encoding the whole
// recording afterwards; stereo and mono sources at the two common rates, with the blocks as
// a sound server cuts them (20 ms) and a last one cut short.
TEST(AudioThread, StopAnswersTheFilesBuiltDuringCaptureEqualToTheWholeRecordingPath) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    SampleFormat format;
    bool ogg_opus;
  };
  for (const auto& c :
       {Case{2, 48'000, SampleFormat::I16, true}, Case{1, 44'100, SampleFormat::F32, true},
        Case{2, 44'100, SampleFormat::F32, false}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    // Blocks of 20 ms: 960 frames at 48 kHz, 882 at 44.1 kHz; the last block is a third of that,
    // 320 or 294 frames.
    const std::size_t frames_per_block = c.rate / 50;
    std::vector<float> mono;  // what the downmix gives, the whole-recording path's input
    std::vector<FakeCapture::Step> steps;
    std::uint32_t noise = 3;
    for (int b = 0; b < 12; ++b) {
      const std::size_t frames = b == 11 ? frames_per_block / 3 : frames_per_block;
      std::vector<std::int16_t> ints;
      std::vector<float> floats;
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
          // A fixed linear congruential sequence, so every run feeds identical noise.
          noise = noise * 1664525u + 1013904223u;
          // The top 16 bits shifted down by 32768 land in the int16 range, and dividing by 32768
          // is exact in float, so the I16 and F32 cases feed the same values.
          const auto v = static_cast<std::int16_t>(static_cast<int>(noise >> 16) - 32768);
          const float x = static_cast<float>(v) * (1.0f / 32768.0f);
          ints.push_back(v);
          floats.push_back(x);
          sum += x;
        }
        // The channel average, built independently as the input of the whole-recording reference.
        mono.push_back(sum * (1.0f / static_cast<float>(c.channels)));
      }
      steps.push_back(block(c.format == SampleFormat::I16 ? bytes_of(ints) : bytes_of(floats)));
    }
    Rig rig(microphone({c.channels, c.rate, c.format}, steps));
    // The third argument asks for the Ogg Opus file; without it the capture must answer none.
    ASSERT_TRUE(audio::start(rig.audio(), std::nullopt, c.ogg_opus).has_value());
    rig.wait_for_steps(static_cast<int>(steps.size()));
    auto captured = audio::stop(rig.audio()).value();

    // Resampling the whole mono recording at once; the incremental result must equal it exactly,
    // not just closely.
    const auto reference = audio::resample(mono, c.rate);
    EXPECT_EQ(captured.samples, reference);
    EXPECT_EQ(captured.wav, audio::encode_wav(reference));
    if (c.ogg_opus)
      EXPECT_EQ(captured.ogg_opus, audio::opus::encode(reference).value());
    else
      EXPECT_FALSE(captured.ogg_opus.has_value());
  }
}

TEST(AudioThread, MeterFollowsStartBlocksAndStop) {
  // Peak level of the block is max(|0.5|, |-0.75|) = 0.75; the 0.9 set beforehand is replaced, not
  // kept as a maximum.
  Rig rig(microphone({1, 16'000, SampleFormat::F32}, {block(bytes_of<float>({0.5f, -0.75f}))}));
  rig.meter->set_level(0.9f);

  ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
  EXPECT_TRUE(rig.meter->capturing.load());
  rig.wait_for_steps(1);
  EXPECT_EQ(rig.meter->level(), 0.75f);

  ASSERT_TRUE(audio::stop(rig.audio()).has_value());
  EXPECT_FALSE(rig.meter->capturing.load());
  EXPECT_EQ(rig.meter->level(), 0.0f);
}

TEST(AudioThread, StartWhileRecordingIsRefusedAndTheRecordingGoesOn) {
  // The 20 ms delay keeps the stream delivering while the second Start arrives, so the refusal
  // happens mid-recording.
  Rig rig(microphone(
      {1, 16'000, SampleFormat::F32},
      {block(bytes_of<float>({0.1f})), {.delay = 20ms, .block = bytes_of<float>({0.2f})}}));
  ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());

  auto again = audio::start(rig.audio(), "pulse:mic");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(text_of(again.error()), "microphone: already recording");
  EXPECT_TRUE(rig.meter->capturing.load());
  // Still one open stream: the refused Start opened no second one, and both blocks end up in the
  // same recording.
  EXPECT_EQ(rig.seen().open_streams, 1);

  rig.wait_for_steps(2);
  EXPECT_EQ(audio::stop(rig.audio()).value().samples, (std::vector<float>{0.1f, 0.2f}));
}

TEST(AudioThread, StopWithNothingOpenIsNotRecording) {
  FakeCapture::Script script = fakes::one_microphone();
  // Every open fails, so the Start below fails after the first Stop.
  script.open_error = "device busy";
  Rig rig(std::move(script));

  auto stopped = audio::stop(rig.audio());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(text_of(stopped.error()), "microphone: not recording");

  // A failed start changes neither the state nor the Meter; the Stop after it resets the Meter.
  rig.meter->set_level(0.5f);
  ASSERT_FALSE(audio::start(rig.audio(), std::nullopt).has_value());
  EXPECT_FALSE(rig.meter->capturing.load());
  EXPECT_EQ(rig.meter->level(), 0.5f);
  stopped = audio::stop(rig.audio());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(text_of(stopped.error()), "microphone: not recording");
  EXPECT_FALSE(rig.meter->capturing.load());
  // Stop resets the Meter even when it answers "not recording".
  EXPECT_EQ(rig.meter->level(), 0.0f);
}

// A device the user chose stays where it is; the default, also when an id names nothing
// present, follows the system when it picks another default.
TEST(AudioThread, AnIdThatNamesNoInputOpensTheDefaultSilentlyAndAChosenDeviceStays) {
  struct Case {
    std::optional<std::string> id;
    const char* opened;
  };
  // The prefix before the first colon must equal "pulse" in any case; the rest must match a device
  // id exactly, otherwise the default opens without "staying".
  const Case cases[] = {
      {std::nullopt, "open mic"},
      {"pulse:unplugged", "open mic"},
      {"no colon at all", "open mic"},
      {"wasapi:usb", "open mic"},  // another host's id, even for a name we have
      {"pulse:", "open mic"},
      {"pulse:usb", "open usb staying"},
      {"PuLsE:usb", "open usb staying"},  // the host word ignores case
      {"pulse:mic", "open mic staying"},  // chosen, though it is the default too
      {"pulse:USB", "open mic"},          // the device name does not
      {"pulse:usb:2", "open mic"},        // split at the first colon only
  };
  FakeCapture::Script script = fakes::one_microphone();
  script.devices.push_back({"usb", "USB"});
  Rig rig(std::move(script));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    auto started = audio::start(rig.audio(), c.id);
    ASSERT_TRUE(started.has_value()) << text_of(started.error());
    auto calls = rig.seen().calls;
    // Calls accumulate across cases, so only the most recent "open " entry belongs to this case.
    auto last_open = std::find_if(calls.rbegin(), calls.rend(),
                                  [](const std::string& s) { return s.starts_with("open "); });
    ASSERT_NE(last_open, calls.rend());
    EXPECT_EQ(*last_open, c.opened);
    // Closes the stream so the next case's Start is not refused as already recording.
    audio::cancel(rig.audio());
  }
}

TEST(AudioThread, NoDeviceAndNoDefaultInBothLanguages) {
  FakeCapture::Script script = fakes::one_microphone();
  script.default_id.reset();
  Rig rig(std::move(script));
  for (auto [chinese, text] : {std::pair{false, "microphone: no microphone is available"},
                               {true, "麦克风：找不到可用的麦克风"}}) {
    fakes::ScopedUiLanguage language(chinese);
    // Both with no id and with an id naming no device, the lack of a default is the error.
    for (std::optional<std::string> id : {std::optional<std::string>{}, {"pulse:gone"}}) {
      auto started = audio::start(rig.audio(), id);
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().display(), text);
    }
  }
  // Neither language nor id ever got as far as opening a stream.
  EXPECT_EQ(rig.seen().open_streams, 0);
}

TEST(AudioThread, StreamFailuresAnswerTheirTextsAndLeaveNothingOpen) {
  struct Case {
    const char* label;
    FakeCapture::Script script;
    std::optional<std::string> id;
    const char* english;
    const char* chinese;
  };
  auto output = fakes::one_microphone();
  output.devices.push_back({"speakers", "Speakers", false});
  auto unopenable = fakes::one_microphone();
  unopenable.open_error = "device busy";
  auto unstartable = fakes::one_microphone();
  unstartable.start_error = "device gone";
  // The cause from the capture library is appended untranslated in both languages.
  Case cases[] = {
      {"an output device", output, "pulse:speakers",
       "microphone: could not read the microphone settings: the device does not support input",
       "麦克风：无法读取麦克风设置：the device does not support input"},
      {"open fails", unopenable, std::nullopt,
       "microphone: could not open the microphone: device busy",
       "麦克风：无法打开麦克风：device busy"},
      {"start fails", unstartable, std::nullopt,
       "microphone: could not start the microphone: device gone",
       "麦克风：无法启动麦克风：device gone"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(std::move(c.script));
    for (auto [chinese, text] : {std::pair{false, c.english}, {true, c.chinese}}) {
      fakes::ScopedUiLanguage language(chinese);
      auto started = audio::start(rig.audio(), c.id);
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().display(), text);
    }
    // Zero open streams after a failed start means the stream opened before the failing start call
    // was closed again.
    EXPECT_EQ(rig.seen().open_streams, 0);
    EXPECT_FALSE(rig.meter->capturing.load());
  }
}

TEST(AudioThread, UnsupportedFormatsAreRefusedBeforeAnyStreamExists) {
  for (auto format : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U24, SampleFormat::U64,
                      SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32}) {
    SCOPED_TRACE(audio::format_name(format));
    Rig rig(microphone({2, 48'000, format}));
    auto started = audio::start(rig.audio(), std::nullopt);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(text_of(started.error()),
              "microphone: this microphone uses an unsupported sample format (" +
                  std::string(audio::format_name(format)) + ")");
    // The format is checked from the device config, so the fake never sees an open call.
    EXPECT_FALSE(has_call(rig.seen(), "open mic"));
  }
}

TEST(AudioThread, APoisonedBufferLosesTheRecordingButClosesTheStream) {
  Rig rig(microphone({1, 16'000, SampleFormat::F32},
                     {block(bytes_of<float>({0.5f})), {.fail_under_lock = true}}));
  ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
  rig.wait_for_steps(2);

  auto stopped = audio::stop(rig.audio());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(text_of(stopped.error()), "microphone: the capture buffer was poisoned");
  // Even though the samples are lost, Stop still closes the stream and clears the Meter.
  EXPECT_EQ(rig.seen().open_streams, 0);
  EXPECT_FALSE(rig.meter->capturing.load());
  // Closed: the next Stop has nothing to stop.
  EXPECT_EQ(text_of(audio::stop(rig.audio()).error()), "microphone: not recording");
}

TEST(AudioThread, CancelClosesAndDiscardsAndAnswersWhenNothingIsOpen) {
  Rig rig(microphone({1, 16'000, SampleFormat::F32}, {block(bytes_of<float>({0.5f}))}));
  // The Meter is set by hand, so this shows Cancel resets it with no stream open.
  rig.meter->capturing = true;
  rig.meter->set_level(0.3f);
  audio::cancel(rig.audio());
  EXPECT_FALSE(rig.meter->capturing.load());
  EXPECT_EQ(rig.meter->level(), 0.0f);

  ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
  rig.wait_for_steps(1);
  audio::cancel(rig.audio());
  EXPECT_EQ(rig.seen().open_streams, 0);
  EXPECT_FALSE(rig.meter->capturing.load());
  EXPECT_EQ(rig.meter->level(), 0.0f);
  EXPECT_EQ(text_of(audio::stop(rig.audio()).error()), "microphone: not recording");
}

// A stream that fails has ended: the capture ends there, the client that started it hears at
// once on the audio thread, and the stop answers what was recorded until then with the cause.
// A client that did not listen learns it from the stop alone.
TEST(AudioThread, AStreamThatFailsEndsTheCaptureAndTheStopAnswersWhatItHeard) {
  struct Case {
    const char* name;
    std::vector<FakeCapture::Step> steps;
    bool listens;
    std::vector<float> heard;
  };
  const Case cases[] = {
      {"after a block",
       {block(bytes_of<float>({0.1f})), {.error = "Entity killed"}, block(bytes_of<float>({0.2f}))},
       true,
       {0.1f}},
      {"at once", {{.error = "Entity killed"}, block(bytes_of<float>({0.2f}))}, true, {}},
      {"with nobody listening",
       {block(bytes_of<float>({0.1f})), {.error = "Entity killed"}},
       false,
       {0.1f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects log messages under this target for the check after Stop.
    fakes::CapturedLog log("quillowind_lib::audio");
    struct Heard {
      std::mutex mutex;  // guards both
      std::vector<std::string> causes;
      std::string thread;
    };
    auto heard = std::make_shared<Heard>();
    audio::LostHandler on_lost;
    if (c.listens)
      on_lost = [heard](const std::string& cause) {
        // 16 bytes is the pthread name buffer limit, 15 characters plus the terminator.
        char name[16] = {};
        (void)pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(heard->mutex);
        heard->causes.push_back(cause);
        heard->thread = name;
      };
    // Only the first stream fails; the next one, which the test opens afterwards, stays up.
    auto script = microphone({1, 16'000, SampleFormat::F32});
    // These steps play on the first stream only; later streams use the script's empty steps and
    // stay up.
    script.first_streams = {c.steps};
    Rig rig(std::move(script));
    ASSERT_TRUE(audio::start(rig.audio(), std::nullopt, false, on_lost).has_value());
    // One step per heard block plus the error step itself.
    rig.wait_for_steps(static_cast<int>(c.heard.size()) + 1);
    // The capture has ended by itself: the level task and the page see a quiet, stopped meter.
    EXPECT_TRUE(fakes::eventually(
        [&] { return !rig.meter->capturing.load() && rig.meter->level() == 0.0f; }));

    auto captured = audio::stop(rig.audio()).value();
    EXPECT_EQ(captured.samples, c.heard);
    // One sample at 16 kHz is 1/16 ms, which rounds down to 0.
    EXPECT_EQ(captured.duration_ms, 0u);
    EXPECT_EQ(captured.stream_failure, "Entity killed");
    {
      std::lock_guard lock(heard->mutex);
      EXPECT_EQ(heard->causes, c.listens ? Strings{"Entity killed"} : Strings{});
      if (c.listens) {
        // Proves the lost handler runs on the audio thread, not on the test's.
        EXPECT_EQ(heard->thread, "quillowind-audi");  // as far as Linux keeps a thread's name
      }
    }
    // Audio threads that other tests left ending may log under the same target meanwhile.
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "microphone stream error: Entity killed"),
              messages.end());

    // The next capture is a new stream, whole again.
    ASSERT_TRUE(audio::start(rig.audio(), std::nullopt).has_value());
    EXPECT_TRUE(rig.meter->capturing.load());
    audio::cancel(rig.audio());
  }
}

TEST(AudioThread, TheFailuresTextSaysWhetherAnythingWasRecorded) {
  struct Case {
    std::vector<float> samples;
    bool chinese;
    const char* text;
  };
  for (const auto& c : {
           Case{{0.1f}, false, "The microphone stopped: Entity killed"},
           Case{{0.1f}, true, "麦克风已停止：Entity killed"},
           Case{{}, false, "The microphone stopped before anything was recorded: Entity killed"},
           Case{{}, true, "麦克风在录到声音之前就停止了：Entity killed"},
       }) {
    fakes::ScopedUiLanguage language(c.chinese);
    // Built by hand: samples and duration_ms, with the failure cause set below; no thread is
    // involved.
    audio::Captured captured{c.samples, 0};
    captured.stream_failure = "Entity killed";
    EXPECT_EQ(audio::stream_failed(captured).display(), c.text);
  }
}

// Every Start fails with the server text, whether the id is missing or names a present device.
TEST(AudioThread, AnUnreachableSoundServerIsNamedWithItsCauseInBothLanguages) {
  FakeCapture::Script script = fakes::one_microphone();
  script.unreachable = "Connection refused";
  Rig rig(std::move(script));
  for (auto [chinese, text] :
       {std::pair{false, "The sound server cannot be reached: Connection refused"},
        {true, "无法连接声音服务器：Connection refused"}}) {
    fakes::ScopedUiLanguage language(chinese);
    for (std::optional<std::string> id : {std::optional<std::string>{}, {"pulse:mic"}}) {
      auto started = audio::start(rig.audio(), id);
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().display(), text);
      EXPECT_FALSE(rig.meter->capturing.load());
    }
  }
  // Listing devices answers an empty list rather than an error when the server is unreachable.
  EXPECT_TRUE(audio::list_devices(rig.audio()).value().empty());
  EXPECT_EQ(rig.seen().open_streams, 0);
}

// The fault this guards against: a client that gave up on a slow Start told its user the
// microphone did not start, yet the Start ran later and left the microphone open.
TEST(AudioThread, AStartThatAnswersAfterTheClientGaveUpLeavesNothingOpen) {
  FakeCapture::Script script = microphone({1, 16'000, SampleFormat::F32});
  // The open takes 300 ms, far beyond the 20 ms the client waits below.
  script.open_delay = 300ms;
  Rig rig(std::move(script));

  // A 20 ms timeout: the client gives up and queues a Cancel behind the Start.
  auto started = audio::start(rig.audio(), std::nullopt, 20ms);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(text_of(started.error()), "microphone: the audio thread did not respond");

  // The late Start did open the stream; the Cancel queued behind it closed it again.
  ASSERT_TRUE(rig.record->wait([](const Seen& s) { return has_call(s, "close"); }));
  auto seen = rig.seen();
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"default", "config mic", "open mic", "start", "close"}));
  EXPECT_EQ(seen.open_streams, 0);
  // Commands run in order, so once the next answer is in, the Cancel has finished.
  EXPECT_EQ(text_of(audio::stop(rig.audio()).error()), "microphone: not recording");
  EXPECT_FALSE(rig.meter->capturing.load());
}

TEST(AudioThread, EndsWhenTheLastSenderGoesAndClosesWhatIsOpen) {
  Rig rig(fakes::one_microphone());
  // A second Sender; the thread lives while any copy exists.
  audio::Sender copy = rig.audio();
  ASSERT_TRUE(audio::start(copy, std::nullopt).has_value());
  rig.sender.reset();
  // The copy keeps the thread alive.
  ASSERT_TRUE(audio::list_devices(copy).has_value());
  EXPECT_FALSE(rig.seen().destroyed);

  { audio::Sender gone = std::move(copy); }
  ASSERT_TRUE(rig.record->wait([](const Seen& s) { return s.destroyed; }));
  auto calls = rig.seen().calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close");
  EXPECT_EQ(rig.seen().open_streams, 0);
}

TEST(AudioClient, AnEndedThreadIsReportedAsStopped) {
  // The channel's receiver is dropped at once, so every request fails to send.
  audio::Sender orphan = audio::command_channel().first;
  EXPECT_EQ(text_of(audio::start(orphan, std::nullopt).error()),
            "microphone: the audio thread stopped");
  EXPECT_EQ(text_of(audio::stop(orphan).error()), "microphone: the audio thread stopped");
  EXPECT_EQ(text_of(audio::list_devices(orphan).error()), "microphone: the audio thread stopped");
  // Cancel answers nothing and reports no failure on an ended thread.
  audio::cancel(orphan);  // dropped silently
}

TEST(AudioClient, ADroppedReplyIsNoResponseAndQueuesNoCancel) {
  auto channel = audio::command_channel();
  audio::Sender& sender = channel.first;
  audio::Receiver& receiver = channel.second;
  std::thread server([&receiver] {
    // The request is dropped without a reply, which closes its reply channel.
    auto start = receiver.next();  // dropped unanswered
    EXPECT_TRUE(start && std::holds_alternative<audio::Start>(*start));
  });
  auto started = audio::start(sender, std::nullopt);
  server.join();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(text_of(started.error()), "microphone: the audio thread did not respond");

  // The reply channel closed: the thread is not running late, so nothing was queued behind.
  ASSERT_TRUE(sender.send(audio::Stop{audio::reply_channel<Result<audio::Captured>>().first}));
  auto next = receiver.next();
  ASSERT_TRUE(next.has_value());
  // The next item is the test's own Stop, showing no Cancel was queued after the dropped Start.
  EXPECT_TRUE(std::holds_alternative<audio::Stop>(*next));
}

TEST(AudioClient, ATimedOutStartIsFollowedByACancel) {
  auto [sender, receiver] = audio::command_channel();
  {
    // The only sender goes once the client gave up, so the queue ends after what it holds.
    audio::Sender client = std::move(sender);
    // Nobody serves the queue, so the 10 ms wait runs out and the client queues a Cancel.
    auto started = audio::start(client, "pulse:mic", 10ms);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(text_of(started.error()), "microphone: the audio thread did not respond");
  }

  auto first = receiver.next();
  ASSERT_TRUE(first && std::holds_alternative<audio::Start>(*first));
  EXPECT_EQ(std::get<audio::Start>(*first).device, "pulse:mic");
  // The Cancel sits right behind the Start it undoes.
  auto second = receiver.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<audio::Cancel>(*second));
}

TEST(AudioClient, TheQueueEndsOnlyWhenEmptyAndEverySenderIsGone) {
  auto [sender, receiver] = audio::command_channel();
  {
    audio::Sender copy = sender;
    // A command queued through a copy stays in the queue after that copy is gone.
    ASSERT_TRUE(copy.send(audio::Cancel{audio::reply_channel<std::monostate>().first}));
  }
  { audio::Sender gone = std::move(sender); }
  auto queued = receiver.next();
  ASSERT_TRUE(queued.has_value());
  EXPECT_TRUE(std::holds_alternative<audio::Cancel>(*queued));
  // Only after the queued Cancel is drained and every sender is gone does the queue report its
  // end.
  EXPECT_FALSE(receiver.next().has_value());
}

}  // namespace

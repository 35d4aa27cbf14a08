/*
 * Checks the audio conversion helpers one rule at a time, with expected values worked out by hand.
 * to_f32 turns raw blocks of each SampleFormat into floats, downmix averages interleaved frames to
 * mono, and level takes the largest magnitude. A SampleSink, given a format and channel count,
 * sets the level on a shared Meter and appends mono samples to a shared CaptureBuffer. The
 * OnSamplesTest fixture owns that Meter and buffer, so assertions read back what the sink left
 * there. The last tests cover CaptureBuffer take and poisoning, and the single log line a stream
 * error writes.
 */
#include "audio/convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "fakes/fake_capture.hpp"
#include "fakes/scratch.hpp"
#include "state/state.hpp"
#include "util/logger.hpp"

namespace {

using audio::SampleFormat;
using fakes::bytes_of;

// One table row: raw bytes in one format and the floats to_f32 must return for them, compared
// exactly.
struct ConversionCase {
  const char* label;
  SampleFormat format;
  std::vector<std::byte> block;
  std::vector<float> expected;
};

TEST(SampleConversion, EveryFormatByItsRule) {
  constexpr float kStep16 = 0.999969482421875f;  // 32767 / 32768
  // Unsigned formats are centred before scaling: U8 192 is 64 above 128, so 64/128 = 0.5, and 255
  // gives 127/128 = 0.9921875. The partial-sample row reads bytes 00 40 as 16384, which is 0.5,
  // and drops the odd third byte.
  const ConversionCase cases[] = {
      {"U8 middle, bottom, top",
       SampleFormat::U8,
       bytes_of<std::uint8_t>({128, 0, 255, 192}),
       {0.0f, -1.0f, 0.9921875f, 0.5f}},
      {"I8 extremes",
       SampleFormat::I8,
       bytes_of<std::int8_t>({-128, 0, 127, 64}),
       {-1.0f, 0.0f, 0.9921875f, 0.5f}},
      {"I16 extremes",
       SampleFormat::I16,
       bytes_of<std::int16_t>({-32768, 32767, 0, 16384}),
       {-1.0f, kStep16, 0.0f, 0.5f}},
      {"U16 extremes",
       SampleFormat::U16,
       bytes_of<std::uint16_t>({0, 65535, 32768}),
       {-1.0f, kStep16, 0.0f}},
      // 2^31 - 1 has no float of its own: it rounds to 2^31 before scaling.
      {"I32 extremes",
       SampleFormat::I32,
       bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), 0, 1 << 30}),
       {-1.0f, 1.0f, 0.0f, 0.5f}},
      // The offset is taken in integers, so one step above the middle is not lost to rounding.
      {"U32 extremes",
       SampleFormat::U32,
       bytes_of<std::uint32_t>({0u, 4294967295u, 2147483648u, 2147483649u}),
       {-1.0f, 1.0f, 0.0f, 0x1p-31f}},
      {"F32 unchanged, not limited",
       SampleFormat::F32,
       bytes_of<float>({1.5f, -0.25f, -3.0f}),
       {1.5f, -0.25f, -3.0f}},
      // Round to nearest, ties to even: 1 + 2^-24 lies halfway between 1 and the next float.
      {"F64 rounded to nearest",
       SampleFormat::F64,
       bytes_of<double>({0.1, 1.0 + 0x1p-24, 1.0 + 3 * 0x1p-25, -2.5}),
       {0.1f, 1.0f, 1.0f + 0x1p-23f, -2.5f}},
      {"a trailing partial sample is ignored",
       SampleFormat::I16,
       {std::byte{0x00}, std::byte{0x40}, std::byte{0x7f}},
       {0.5f}},
  };
  // The rows share one loop, so SCOPED_TRACE tags each failure with its row label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> got = audio::to_f32(c.format, c.block);
    // Sizes are asserted first so the loop never indexes past either vector. Elements are then
    // compared exactly, so any rounding difference fails.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << "at " << i;
  }
}

// Every format has a printable name, but only the eight listed as supported convert.
TEST(SampleConversion, FormatNamesAndWhichAreSupported) {
  const std::pair<SampleFormat, const char*> supported[] = {
      {SampleFormat::I8, "I8"},   {SampleFormat::I16, "I16"}, {SampleFormat::I32, "I32"},
      {SampleFormat::U8, "U8"},   {SampleFormat::U16, "U16"}, {SampleFormat::U32, "U32"},
      {SampleFormat::F32, "F32"}, {SampleFormat::F64, "F64"},
  };
  const std::pair<SampleFormat, const char*> unsupported[] = {
      {SampleFormat::I24, "I24"},       {SampleFormat::I64, "I64"},
      {SampleFormat::U24, "U24"},       {SampleFormat::U64, "U64"},
      {SampleFormat::DsdU8, "DsdU8"},   {SampleFormat::DsdU16, "DsdU16"},
      {SampleFormat::DsdU32, "DsdU32"},
  };
  for (auto [format, name] : supported) {
    EXPECT_EQ(audio::format_name(format), name);
    EXPECT_TRUE(audio::is_supported(format)) << name;
  }
  for (auto [format, name] : unsupported) {
    EXPECT_EQ(audio::format_name(format), name);
    EXPECT_FALSE(audio::is_supported(format)) << name;
    // A twelve-byte block still converts to nothing for an unsupported format, even though it
    // divides evenly into many widths.
    EXPECT_TRUE(audio::to_f32(format, bytes_of<std::uint32_t>({1, 2, 3})).empty()) << name;
  }
}

// Odd stereo block: (0.5 + 0.25) / 2 = 0.375 and (-1 + 1) / 2 = 0, and the lone 0.75 has no
// partner, so it is dropped. Channel counts of 0 and 1 return the input unchanged.
TEST(Downmix, FramesAreAveragedAndAnIncompleteOneDropped) {
  struct Case {
    const char* label;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"odd stereo block", {0.5f, 0.25f, -1.0f, 1.0f, 0.75f}, 2, {0.375f, 0.0f}},
      {"mono stays", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"no channel count stays", {0.1f, -0.2f}, 0, {0.1f, -0.2f}},
      // Summed in order, then times the reciprocal taken in float.
      {"three channels", {0.1f, 0.2f, 0.3f}, 3, {(0.1f + 0.2f + 0.3f) * (1.0f / 3.0f)}},
      {"less than one frame", {0.5f}, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(audio::downmix(c.in, c.channels), c.expected);
  }
}

// NaN samples are passed over, so all-NaN and empty blocks both give 0. A magnitude above 1 is
// returned as is, not clamped.
TEST(Level, LargestMagnitudeSkippingNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(audio::level(std::vector<float>{0.25f, -0.75f, 0.5f}), 0.75f);
  EXPECT_EQ(audio::level(std::vector<float>{nan, -0.5f, nan}), 0.5f);
  EXPECT_EQ(audio::level(std::vector<float>{nan, nan}), 0.0f);
  EXPECT_EQ(audio::level(std::vector<float>{}), 0.0f);
  EXPECT_EQ(audio::level(std::vector<float>{2.5f}), 2.5f);
}

// The data handler as a stream thread calls it, with its Meter and buffer.
class OnSamplesTest : public ::testing::Test {
 protected:
  // Builds a sink that writes into this fixture's meter and buffer. Each TEST_F gets a new
  // fixture, so no state carries over between tests.
  audio::SampleSink sink(SampleFormat format, std::uint16_t channels) {
    return {format, channels, meter, buffer};
  }

  std::shared_ptr<audio::Meter> meter = std::make_shared<audio::Meter>();
  std::shared_ptr<audio::CaptureBuffer> buffer = std::make_shared<audio::CaptureBuffer>(64);
};

// Floats above full scale pass through unclamped, so 1.5 is both stored and reported as the level.
TEST_F(OnSamplesTest, FloatAboveOneIsKeptAndIsTheLevel) {
  sink(SampleFormat::F32, 1)(bytes_of<float>({1.5f, -0.5f}));
  EXPECT_EQ(meter->level(), 1.5f);
  EXPECT_EQ(buffer->take().value(), (std::vector<float>{1.5f, -0.5f}));
}

// First block: frames (16384, 0) give 0.25 and (-32768, -32768) give -1.0, the trailing 8192 is
// dropped, and the level is 1.0. The next block starts fresh: its two 8192s form the frame 0.25,
// and the earlier leftover is not paired with anything.
TEST_F(OnSamplesTest, StereoIntegersArriveAsMonoInOrder) {
  auto s = sink(SampleFormat::I16, 2);
  s(bytes_of<std::int16_t>({16384, 0, -32768, -32768, 8192}));
  EXPECT_EQ(meter->level(), 1.0f);
  s(bytes_of<std::int16_t>({8192, 8192}));
  EXPECT_EQ(meter->level(), 0.25f);  // every block replaces the level
  EXPECT_EQ(buffer->take().value(), (std::vector<float>{0.25f, -1.0f, 0.25f}));
}

// The level skips NaN, so it falls from the preset 0.7 to 0, yet the NaN samples still reach the
// buffer. isnan is used because NaN never compares equal.
TEST_F(OnSamplesTest, NaNBlockGivesLevelZeroAndIsStillAppended) {
  meter->set_level(0.7f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  sink(SampleFormat::F32, 1)(bytes_of<float>({nan, nan}));
  EXPECT_EQ(meter->level(), 0.0f);
  auto samples = buffer->take().value();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_TRUE(std::isnan(samples[0]) && std::isnan(samples[1]));
}

// Even an empty block overwrites the earlier level, here 0.7, with 0.
TEST_F(OnSamplesTest, EmptyBlockSetsLevelZeroAndAppendsNothing) {
  meter->set_level(0.7f);
  sink(SampleFormat::F32, 1)({});
  EXPECT_EQ(meter->level(), 0.0f);
  EXPECT_EQ(buffer->size(), 0u);
}

// update runs a callback on the buffer's contents. A throw there makes it return false and leaves
// the buffer marked failed.
TEST_F(OnSamplesTest, AFailureUnderTheLockPoisonsTheBuffer) {
  auto s = sink(SampleFormat::F32, 1);
  s(bytes_of<float>({0.5f}));
  EXPECT_FALSE(buffer->update([](std::vector<float>&) { throw std::bad_alloc(); }));
  EXPECT_TRUE(buffer->failed());

  // Later blocks still move the meter but are not written into a buffer that cannot be trusted.
  s(bytes_of<float>({0.25f}));
  // The meter follows the new block, while the size stays at the one sample appended before the
  // failure.
  EXPECT_EQ(meter->level(), 0.25f);
  EXPECT_EQ(buffer->size(), 1u);
  // The error's display text depends on the UI language, so the scoped guard fixes it for the
  // string comparison below.
  fakes::ScopedUiLanguage english(false);
  auto taken = buffer->take();
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().display(), "microphone: the capture buffer was poisoned");
}

// take returns everything appended so far, concatenated in order. A second take finds the buffer
// empty and still succeeds.
TEST(CaptureBufferTake, MovesEverythingOutAndLeavesItEmpty) {
  audio::CaptureBuffer buffer(4);
  buffer.append(std::vector<float>{0.1f, 0.2f});
  buffer.append(std::vector<float>{0.3f});
  EXPECT_EQ(buffer.take().value(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(buffer.take().value(), std::vector<float>{});
}

// A temporary ostream sink with the pattern name|level|message captures the output. It is popped
// again afterwards so later tests log only to the original sinks.
TEST(StreamError, OneLogLineAtTheAudioTarget) {
  auto logger = logging::get("quillowind_lib::audio");
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%n|%l|%v");
  logger->sinks().push_back(sink);

  audio::on_stream_error("the device was unplugged");
  // Flushing before the sink is removed makes sure the line has reached the stream.
  logger->flush();
  logger->sinks().pop_back();

  EXPECT_EQ(out.str(),
            "quillowind_lib::audio|error|microphone stream error: the device was unplugged\n");
}

}  // namespace

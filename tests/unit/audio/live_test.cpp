// The files built while a recording is captured against the whole-recording path, which stays
// the reference: the same samples must give the same bytes, however the blocks fall.
#include "audio/live.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/opus.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"

namespace {

constexpr std::size_t kFrame = 320;          // one Opus packet at 16 kHz
constexpr std::size_t kPage = 255 * kFrame;  // one full Ogg page of packets

// Voice-like material with a few samples beyond full scale, so clamping is exercised too.
std::vector<float> signal(std::size_t n, std::uint32_t rate) {
  std::vector<float> out(n);
  std::uint32_t noise = 7;
  for (std::size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.6 + 0.5 * std::sin(2 * std::numbers::pi * 1.3 * t);
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * 210.0 * h * t) / h;
    v = swell * 0.6 * v + 0.1 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    out[i] = static_cast<float>(v);
  }
  return out;
}

// The input length at `rate` whose 16 kHz recording has `outputs` samples.
std::size_t input_for(std::size_t outputs, std::uint32_t rate) {
  return static_cast<std::size_t>(
      std::llround(static_cast<double>(outputs) * rate / audio::kTargetRate));
}

// Bit for bit, so that NaN and the sign of zero count as well.
bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Feeds `input` in blocks cycling through `blocks` sizes.
template <class Push>
void feed(std::span<const float> input, const std::vector<std::size_t>& blocks, Push push) {
  std::size_t at = 0;
  for (std::size_t k = 0; at < input.size(); ++k) {
    const std::size_t size = std::min(blocks[k % blocks.size()], input.size() - at);
    push(input.subspan(at, size));
    at += size;
  }
}

struct Recording {
  std::uint32_t rate;
  std::size_t outputs;  // 16 kHz samples: where they fall against frames and pages matters
  std::vector<std::size_t> blocks;
};

std::string name(const Recording& r) {
  return std::to_string(r.rate) + " Hz, " + std::to_string(r.outputs) + " samples";
}

TEST(LiveEncoder, StreamedFilesEqualTheWholeRecordingFiles) {
  const std::vector<std::size_t> capture_blocks = {882, 960, 441, 1'024};
  const std::vector<std::size_t> odd_blocks = {1, 7, 333, 5'000};
  const std::vector<Recording> table = {
      {48'000, 0, capture_blocks},
      {48'000, 1, capture_blocks},
      {48'000, kFrame - 1, capture_blocks},
      {48'000, kFrame, capture_blocks},
      {48'000, kFrame + 1, odd_blocks},
      {48'000, 2 * kFrame, odd_blocks},
      {44'100, 5, capture_blocks},
      {44'100, kFrame, odd_blocks},
      {44'100, 3 * kFrame + 17, capture_blocks},
      {44'100, kPage - 1, capture_blocks},
      {48'000, kPage, capture_blocks},
      {44'100, kPage + 1, odd_blocks},
      {48'000, 2 * kPage + kFrame, capture_blocks},
      {16'000, kPage, odd_blocks},
      {16'000, kFrame * 3 + 1, capture_blocks},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(name(r));
    const auto input = signal(input_for(r.outputs, r.rate), r.rate);
    const std::vector<float> reference =
        r.rate == audio::kTargetRate ? input : audio::resample(input, r.rate);

    audio::LiveEncoder live(r.rate, true);
    feed(input, r.blocks, [&](std::span<const float> block) { live.push(block); });
    const audio::Captured captured = live.finish();

    EXPECT_TRUE(same_bits(captured.samples, reference));
    EXPECT_EQ(captured.duration_ms, audio::duration_ms(reference.size()));
    ASSERT_TRUE(captured.wav.has_value());
    EXPECT_EQ(*captured.wav, audio::encode_wav(reference));
    ASSERT_TRUE(captured.ogg_opus.has_value());
    EXPECT_EQ(*captured.ogg_opus, audio::opus::encode(reference).value());
  }
}

TEST(LiveEncoder, BuildsNoOpusFileUnlessAskedFor) {
  const auto input = signal(4'800, 48'000);
  audio::LiveEncoder live(48'000, false);
  live.push(input);
  const audio::Captured captured = live.finish();
  EXPECT_FALSE(captured.ogg_opus.has_value());
  EXPECT_EQ(captured.wav, audio::encode_wav(audio::resample(input, 48'000)));
}

// The resampler alone, on rates whose phase tables differ (one phase at 48 kHz, 160 at
// 44.1 kHz, 320 at 22.05 kHz, every one at 44.101 kHz) and upward from 8 kHz, with blocks
// shorter than the filter's reach and inputs shorter than its span.
TEST(Resampler, StreamedOutputEqualsTheWholeInputBitForBit) {
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {3, 17}, {480, 441, 10'000}};
  for (const std::uint32_t rate : {48'000u, 44'100u, 22'050u, 44'101u, 8'000u, 96'000u}) {
    for (const std::size_t n : {0u, 1u, 16u, 33u, 40u, 1'000u, 20'011u}) {
      for (const auto& blocks : patterns) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(n) + " samples, blocks of " +
                     std::to_string(blocks.front()));
        const auto input = signal(n, rate);
        audio::Resampler streamed(rate);
        std::vector<float> out;
        feed(input, blocks, [&](std::span<const float> b) { streamed.push(b, out); });
        streamed.finish(out);
        EXPECT_TRUE(same_bits(out, audio::resample(input, rate)));
      }
    }
  }
}

}  // namespace

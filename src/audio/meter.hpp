// The live input level, filled by the capture and read by the level task and the microphone
// check. Written only by the capture, read everywhere else without a lock.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace audio {

struct Meter {
  std::atomic<std::uint32_t> level_bits{0};  // the level's f32 bit pattern
  std::atomic<bool> capturing{false};

  float level() const { return std::bit_cast<float>(level_bits.load(std::memory_order_relaxed)); }
  void set_level(float v) {
    level_bits.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed);
  }
};

}  // namespace audio

// From the capture library's blocks to what the audio thread keeps: every supported sample
// format converted to 32-bit float, mixed down to mono, its peak published in the Meter, and
// the samples appended to the stream's capture buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/capture.hpp"
#include "error/error.hpp"

namespace audio {

struct Meter;

// The mono samples of one stream at the stream's rate, shared by the stream's data handler
// (which appends) and the audio thread (which takes them all when the capture stops).
class CaptureBuffer {
 public:
  // Room for `reserve` samples up front, so a normal recording never reallocates under the lock.
  explicit CaptureBuffer(std::size_t reserve);
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // Runs fn on the samples under the lock. When fn fails (throws) the buffer is marked failed:
  // what it holds can no longer be trusted, so a marked buffer is never written or read
  // again. Returns false when the buffer was or became marked.
  template <class F>
  bool update(F&& fn) noexcept {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    try {
      std::forward<F>(fn)(samples_);
      return true;
    } catch (...) {
      failed_ = true;
      return false;
    }
  }

  // Appends at the end and wakes a waiting reader; dropped without a word when the buffer is
  // marked.
  void append(std::span<const float> samples) noexcept;
  // For the thread that encodes while the capture runs: waits until there are samples or the
  // buffer is closed, then swaps everything held with `into` (cleared first, so its capacity
  // is reused). False once the buffer is closed and nothing is left; "the capture buffer was
  // poisoned" when marked.
  Result<bool> wait_take(std::vector<float>& into);
  // No more samples come: a waiting reader takes what is left and then hears false.
  void close();
  // Moves everything out, leaving it empty; "the capture buffer was poisoned" when marked.
  Result<std::vector<float>> take();
  std::size_t size() const;
  // Every sample ever appended, also those taken out since.
  std::size_t appended() const;
  bool failed() const;

 private:
  mutable std::mutex mutex_;  // guards samples_, failed_ and closed_
  std::condition_variable changed_;
  std::vector<float> samples_;
  bool failed_ = false;
  bool closed_ = false;
  std::size_t appended_ = 0;
};

// Every sample of the block as a float by the format's rule; a trailing partial sample is
// ignored. An unsupported format gives nothing.
std::vector<float> to_f32(SampleFormat format, std::span<const std::byte> block);

// Interleaved frames to mono: each frame's samples added in order, times 1/channels. A
// trailing incomplete frame is dropped; fewer than two channels leave the samples as they are.
std::vector<float> downmix(std::vector<float> interleaved, std::uint16_t channels);

// The largest absolute value, NaN skipped; 0 when there is none.
float level(std::span<const float> samples);

// The data handler, for every block on the library's thread: convert, mix down, store the
// level in the Meter (every block, also an empty one), append to the buffer.
void on_samples(const SampleSink& sink, std::span<const std::byte> block) noexcept;

// The error handler's log line, at error level. The stream has failed for good: the audio
// thread, told of it, ends the capture there.
void on_stream_error(std::string_view error) noexcept;

}  // namespace audio

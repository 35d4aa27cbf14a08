/*
 * Turns each capture block into mono 32-bit float samples and keeps them: on_samples runs to_f32,
 * downmix and level in turn, then stores the level in the Meter and appends to the CaptureBuffer.
 * That buffer is the state shared between the data handler, which appends under its mutex, and a
 * reader that either waits with wait_take or moves everything out with take.
 */
#include "audio/convert.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "audio/meter.hpp"
#include "util/logger.hpp"

namespace audio {
namespace {

// format_name indexes this table by SampleFormat's underlying value, so the entries must stay in
// the enum's order and cover every value.
constexpr std::string_view kFormatNames[] = {
    "I8",  "I16", "I32", "U8",  "U16",   "U32",    "F32",    "F64",
    "I24", "I64", "U24", "U64", "DsdU8", "DsdU16", "DsdU32",
};

// Integers are offset to signed in integer arithmetic, where it is exact, then converted to
// float and scaled by a power of two; all in 32-bit float, as the meter and the encoders expect.
template <class T>
float sample_to_f32(T x) {
  if constexpr (std::is_same_v<T, float>) {
    return x;
  } else if constexpr (std::is_same_v<T, double>) {
    return static_cast<float>(x);
  } else if constexpr (std::is_signed_v<T>) {
    // Signed types are divided by 2^(bits-1): for int16, -32768 gives -1.0 and 16384 gives 0.5.
    constexpr float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (8 * sizeof(T) - 1));
    return static_cast<float>(x) * scale;
  } else {
    using Signed = std::make_signed_t<T>;
    // Unsigned types are offset by 2^(bits-1) in 64-bit arithmetic, so the difference always fits
    // the signed type: for uint8, 0 becomes -128 and so -1.0, and 255 becomes 127 and so 127/128.
    constexpr std::int64_t offset = std::int64_t{1} << (8 * sizeof(T) - 1);
    constexpr float scale = 1.0f / static_cast<float>(offset);
    return static_cast<float>(static_cast<Signed>(static_cast<std::int64_t>(x) - offset)) * scale;
  }
}

// The block's bytes need not be aligned for T, so each sample is copied out.
template <class T>
std::vector<float> convert_block(std::span<const std::byte> block) {
  // The count is rounded down, so a 7-byte I16 block gives three samples.
  std::vector<float> out(block.size() / sizeof(T));
  for (std::size_t i = 0; i < out.size(); ++i) {
    T x;
    std::memcpy(&x, block.data() + i * sizeof(T), sizeof(T));
    out[i] = sample_to_f32(x);
  }
  return out;
}

}  // namespace

std::string_view format_name(SampleFormat format) {
  return kFormatNames[static_cast<std::size_t>(format)];
}

bool is_supported(SampleFormat format) {
  return sample_bytes(format) != 0;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::F64:
      return 8;
    default:
      return 0;
  }
}

CaptureBuffer::CaptureBuffer(std::size_t reserve) {
  samples_.reserve(reserve);
}

void CaptureBuffer::append(std::span<const float> samples) noexcept {
  // The insert runs through update, so an allocation failure marks the buffer failed instead of
  // throwing out of this noexcept method, and appended_ is then not advanced.
  update([&](std::vector<float>& all) {
    all.insert(all.end(), samples.begin(), samples.end());
    appended_ += samples.size();
  });
  // The notification comes after the lock is released and wakes a reader blocked in wait_take.
  changed_.notify_one();
}

Result<bool> CaptureBuffer::wait_take(std::vector<float>& into) {
  std::unique_lock lock(mutex_);
  // Only samples, close or the failure mark end the wait, so a spurious wake-up never returns an
  // empty batch while the capture runs.
  changed_.wait(lock, [&] { return failed_ || closed_ || !samples_.empty(); });
  if (failed_) return std::unexpected(AppError::audio("the capture buffer was poisoned"));
  into.clear();
  std::swap(into, samples_);
  // After close, samples still held are answered with true and only the next call answers false:
  // closing with 480 samples left gives those 480 with true, then an empty vector with false.
  return !into.empty() || !closed_;
}

void CaptureBuffer::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

Result<std::vector<float>> CaptureBuffer::take() {
  std::lock_guard lock(mutex_);
  if (failed_) return std::unexpected(AppError::audio("the capture buffer was poisoned"));
  return std::exchange(samples_, {});
}

std::size_t CaptureBuffer::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

std::size_t CaptureBuffer::appended() const {
  std::lock_guard lock(mutex_);
  return appended_;
}

bool CaptureBuffer::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::vector<float> to_f32(SampleFormat format, std::span<const std::byte> block) {
  switch (format) {
    case SampleFormat::I8:
      return convert_block<std::int8_t>(block);
    case SampleFormat::I16:
      return convert_block<std::int16_t>(block);
    case SampleFormat::I32:
      return convert_block<std::int32_t>(block);
    case SampleFormat::U8:
      return convert_block<std::uint8_t>(block);
    case SampleFormat::U16:
      return convert_block<std::uint16_t>(block);
    case SampleFormat::U32:
      return convert_block<std::uint32_t>(block);
    case SampleFormat::F32:
      return convert_block<float>(block);
    case SampleFormat::F64:
      return convert_block<double>(block);
    default:
      return {};
  }
}

std::vector<float> downmix(std::vector<float> interleaved, std::uint16_t channels) {
  if (channels < 2) return interleaved;
  const std::size_t frames = interleaved.size() / channels;
  const float scale = 1.0f / static_cast<float>(channels);
  // Frame i is read from positions at or after i, so it can be written over in place.
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    interleaved[i] = sum * scale;
  }
  // This drops a trailing incomplete frame: two channels [0.2, 0.4, 1.0, 0.0, 0.7] make 2 frames
  // and give mono [0.3, 0.5].
  interleaved.resize(frames);
  return interleaved;
}

float level(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  return peak;
}

void on_samples(const SampleSink& sink, std::span<const std::byte> block) noexcept {
  std::vector<float> mono;
  try {
    // Both steps allocate, so they sit inside the try; the meter and buffer steps below do not
    // throw.
    mono = downmix(to_f32(sink.format, block), sink.channels);
  } catch (...) {
    // Out of memory for one block: the block is lost, the stream goes on.
    return;
  }
  // Either pointer may be empty, and that step is then skipped; the level is stored even for an
  // empty block.
  if (sink.meter) sink.meter->set_level(level(mono));
  if (sink.buffer) sink.buffer->append(mono);
}

void on_stream_error(std::string_view error) noexcept {
  try {
    logging::get("quillowind_lib::audio")->error("microphone stream error: {}", error);
  } catch (...) {
    // A log line that cannot be written is not worth taking the stream thread down for.
  }
}

void SampleSink::operator()(std::span<const std::byte> block) const noexcept {
  on_samples(*this, block);
}

}  // namespace audio

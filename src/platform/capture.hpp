// The capture facility: the input devices, a device's default configuration, and input streams
// that deliver interleaved blocks on the library's own thread. The PulseAudio implementation
// sits beside it; tests use a scripted fake. Only one thread (the audio thread) calls a backend
// or its streams; the blocks and stream errors arrive on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Every sample format a capture library may report. Which of them can be recorded is the
// audio code's business.
enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I32,
  U8,
  U16,
  U32,
  F32,
  F64,
  I24,
  I64,
  U24,
  U64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// The capture library's own description of a failure: shown to the user inside our message.
template <class T>
using CaptureResult = std::expected<T, std::string>;

struct DeviceInfo {
  std::string native_id;            // the library's identifier, without the host part
  std::optional<std::string> name;  // display name, when the library could read one
};

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

// Called with every block of interleaved input, in the stream's format, on the library's
// thread. It must not throw.
using BlockHandler = std::function<void(std::span<const std::byte>)>;
// Called by the library, on its own thread, when a started stream has failed for good (its
// device went away, the server closed the stream or went away itself): no block comes after
// it. At most once per stream, with the library's description of the failure. It must not
// block: the library's thread waits for it.
using ErrorHandler = std::function<void(std::string)>;

// Where a stream records once it is open.
enum class Placement : std::uint8_t {
  // The system's default input: the stream moves with the default when the user picks another.
  FollowDefault,
  // A device the user chose: the stream never moves, and fails when that device goes away.
  Stay,
};

// An open input stream. Destroying it closes it: once the destructor returns, neither handler
// runs any more.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual CaptureResult<void> start() = 0;
  virtual CaptureResult<void> pause() = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // The host word in front of our device ids ("pulse" in "pulse:<source>").
  virtual std::string_view host() const = 0;
  // The devices that can record, in the library's order. An error means the enumeration
  // itself failed.
  virtual CaptureResult<std::vector<DeviceInfo>> input_devices() = 0;
  // The system's default input device, none when it has none. An error means the library
  // could not be asked at all (the sound server cannot be reached).
  virtual CaptureResult<std::optional<std::string>> default_input() = 0;
  // Every device the library knows, input or not: an id chosen by the user is looked up here.
  virtual CaptureResult<std::vector<std::string>> endpoints() = 0;
  // The device's own input configuration: the format, rate and channels to open it with.
  virtual CaptureResult<StreamConfig> default_config(const std::string& native_id) = 0;
  // Opens a stream, not yet started, that delivers every block to `on_block` and its failure
  // to `on_error`.
  virtual CaptureResult<std::unique_ptr<Stream>> open(const std::string& native_id,
                                                      const StreamConfig& config,
                                                      Placement placement, BlockHandler on_block,
                                                      ErrorHandler on_error) = 0;
};

}  // namespace platform

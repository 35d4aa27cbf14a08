// The capture facility as the audio thread sees it: the facility's names (the interface lives
// in platform/, below the audio code), which sample formats are converted, and the data
// handler that turns each block into samples for the open recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/capture.hpp"

namespace audio {

struct Meter;

using platform::CaptureBackend;
using platform::CaptureResult;
using platform::DeviceInfo;
using platform::ErrorHandler;
using platform::Placement;
using platform::SampleFormat;
using platform::Stream;
using platform::StreamConfig;

// "I16", "DsdU8", ...: the name shown in the unsupported-format message.
std::string_view format_name(SampleFormat format);
// The first eight formats are converted; the others are refused when a stream would be opened.
bool is_supported(SampleFormat format);
// Bytes per sample of a supported format; 0 for the others.
std::size_t sample_bytes(SampleFormat format);

class CaptureBuffer;

// Where one stream's blocks go: the data handler's captured values. Calling it converts one
// block of interleaved input and hands it on (audio::on_samples). Safe on any thread; never
// throws.
struct SampleSink {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  std::shared_ptr<Meter> meter;
  std::shared_ptr<CaptureBuffer> buffer;

  void operator()(std::span<const std::byte> block) const noexcept;
};

}  // namespace audio

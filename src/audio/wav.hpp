// The WAV file of a 16 kHz mono recording: what is stored for a take, uploaded to providers
// that do not take Opus, and played back by the page.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace audio {

// The signed 16-bit value of one sample, shared by the WAV and Opus encoders so both files hold
// the same numbers: clamped to [-1, 1], scaled by 32767 in float (so -32768 never occurs) and
// truncated toward zero; NaN gives 0.
std::int16_t to_i16(float sample);

// A complete RIFF/WAVE file: 44-byte header (PCM, 1 channel, 16000 Hz, 16 bits) followed by the
// samples. The samples must already be at 16 kHz. Cannot fail.
std::vector<std::uint8_t> encode_wav(std::span<const float> samples);

// The same file written as the samples arrive; only the header's two lengths wait for the end.
// The bytes equal `encode_wav` over all the samples pushed. One owner thread.
class WavStream {
 public:
  WavStream();
  void push(std::span<const float> samples);
  // The whole file. Push nothing after this.
  std::vector<std::uint8_t> finish();

 private:
  std::vector<std::uint8_t> bytes_;  // a placeholder header, then the samples
};

// The samples of a stored recording: a RIFF/WAVE file of integer PCM, 8 or 16 bits, each sample
// read as a signed 16-bit value (an 8-bit one as its byte minus 128) and divided by 32767. The
// channel count and the rate are not consulted: every sample is one mono sample at 16 kHz, as
// our own recordings are. The error is the reader's own English text.
std::expected<std::vector<float>, std::string> decode_wav(std::span<const std::uint8_t> file);

}  // namespace audio

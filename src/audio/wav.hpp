// The WAV file of a 16 kHz mono recording: what is stored for a take, uploaded to providers
// that do not take Opus, and played back by the page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// The signed 16-bit value of one sample, shared by the WAV and Opus encoders so both files hold
// the same numbers: clamped to [-1, 1], scaled by 32767 in float (so -32768 never occurs) and
// truncated toward zero; NaN gives 0.
std::int16_t to_i16(float sample);

// A complete RIFF/WAVE file: 44-byte header (PCM, 1 channel, 16000 Hz, 16 bits) followed by the
// samples. The samples must already be at 16 kHz. Cannot fail.
std::vector<std::uint8_t> encode_wav(std::span<const float> samples);

}  // namespace audio

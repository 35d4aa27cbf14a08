// Encoding a 16 kHz mono recording for upload: Ogg Opus for providers whose preset asks for
// it (the built-in service), WAV for every other.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace audio {

struct EncodedAudio {
  bool opus = false;  // true: `bytes` is an Ogg Opus file; false: a WAV file
  std::vector<std::uint8_t> bytes;
};

namespace opus {

// The serial number of the one logical stream in every file we write. Any fixed value serves:
// a file never holds a second stream that it could clash with.
inline constexpr std::uint32_t kOggStreamSerial = 0x51574F50;

// Ogg Opus when the preset with exactly this id has its `opus` flag set; WAV otherwise, also
// for an id that no preset has. Only the Opus path can fail (AppError::audio, English text).
// Reads the preset list, so it may run on any thread.
Result<EncodedAudio> encode_for_preset(std::string_view preset_id, std::span<const float> samples);

// An Ogg Opus file (RFC 7845) of 16 kHz mono samples: 24 kbit/s voice, 20 ms packets, the two
// header packets on a page each, then pages of up to 255 lacing values. An empty input still
// gives one packet of silence. Failures name the failed library call:
// "could not encode audio: opus_encode: <reason>".
Result<std::vector<std::uint8_t>> encode(std::span<const float> samples);

// The 26-byte comment header "OpusTags" with the vendor "Quillowind" and no comments.
std::vector<std::uint8_t> tags_packet();

}  // namespace opus
}  // namespace audio

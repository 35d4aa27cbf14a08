// Ogg Opus encoding of a 16 kHz mono recording, and the encoded upload that carries either it
// or a WAV file (which of the two a provider gets is its preset's choice, made in ai/).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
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

// An Ogg Opus file (RFC 7845) of 16 kHz mono samples: 24 kbit/s voice, 20 ms packets, the two
// header packets on a page each, then pages of up to 255 lacing values. An empty input still
// gives one packet of silence. Failures name the failed library call:
// "could not encode audio: opus_encode: <reason>".
Result<std::vector<std::uint8_t>> encode(std::span<const float> samples);

// The same file built while the samples arrive: each 20 ms frame is encoded and paged as soon
// as it is complete, so the end of a recording leaves only its last frame and page. The bytes
// equal `encode` over all the samples pushed. One owner thread; movable, not copyable.
class Stream {
 public:
  static Result<Stream> open();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  Result<void> push(std::span<const float> samples);
  // The whole file. Push nothing after this, nor finish twice.
  Result<std::vector<std::uint8_t>> finish();

  struct State;

 private:
  explicit Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The 26-byte comment header "OpusTags" with the vendor "Quillowind" and no comments.
std::vector<std::uint8_t> tags_packet();

}  // namespace opus
}  // namespace audio

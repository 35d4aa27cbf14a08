// Encoding while the microphone captures: each block is resampled to 16 kHz and written into
// the WAV file, and into the Ogg Opus file when the upload will be Opus, as it arrives, so that
// the stop only has the last frame and page left to do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.hpp"
#include "audio/opus.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"
#include "error/error.hpp"

namespace recordings {
class Spool;
}

namespace audio {

class CaptureBuffer;

// The recording's 16 kHz samples and its files, built block by block. The result equals what
// the whole-recording path gives for the same input: `resample`, then `encode_wav` and
// `opus::encode`. One owner thread.
class LiveEncoder {
 public:
  // `rate` is the capture's rate. With `opus` the Ogg Opus file is built too; when the Opus
  // encoder cannot be set up, or fails later, the answer simply has no Opus file and the
  // upload is encoded after the stop, where the failure is reported.
  // With `spool` the 16 kHz samples are written there too, as they come; the finish seals it.
  LiveEncoder(std::uint32_t rate, bool opus, std::shared_ptr<recordings::Spool> spool = {});

  // Mono samples at the capture's rate.
  void push(std::span<const float> samples);
  // The recording, with its WAV file and, when asked for and built, its Ogg Opus file.
  Captured finish();

 private:
  void encode(std::span<const float> at_target_rate);

  std::uint32_t rate_;
  std::optional<Resampler> resampler_;  // none at 16 kHz: those samples are kept as they are
  std::vector<float> samples_;          // at 16 kHz
  std::vector<float> fresh_;            // this block's 16 kHz samples
  WavStream wav_;
  std::optional<opus::Stream> opus_;
  std::shared_ptr<recordings::Spool> spool_;
  std::vector<std::int16_t> spooled_;  // this block's samples in the file's form
};

// A thread that feeds a capture buffer's samples to a LiveEncoder while the stream fills the
// buffer. Ending it (finish or destruction) closes the buffer: call either only once the
// stream is gone.
class EncodeWorker {
 public:
  static Result<std::unique_ptr<EncodeWorker>> spawn(std::shared_ptr<CaptureBuffer> buffer,
                                                     LiveEncoder encoder);
  EncodeWorker(const EncodeWorker&) = delete;
  EncodeWorker& operator=(const EncodeWorker&) = delete;
  // Drops whatever was encoded.
  ~EncodeWorker();

  // Waits until every captured sample is encoded and answers the recording.
  Result<Captured> finish();

  struct Shared;

 private:
  explicit EncodeWorker(std::shared_ptr<Shared> shared);
  void join();

  std::shared_ptr<Shared> shared_;
};

}  // namespace audio

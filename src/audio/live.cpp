/*
 * Encodes the recording while it is captured: EncodeWorker's thread drains the CaptureBuffer with
 * wait_take and feeds each batch to LiveEncoder, which resamples when needed and adds the samples
 * to the kept vector, the WAV, the spool and the Opus stream. finish closes the buffer and joins
 * the thread before LiveEncoder::finish completes the files on the calling thread.
 */
#include "audio/live.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/convert.hpp"
#include "recordings/spool.hpp"
#include "util/logger.hpp"

namespace audio {
namespace {

// Linux keeps 15 characters of a thread's name.
constexpr char kThreadName[] = "quillowind-enc";

auto log() {
  return logging::get("quillowind_lib::audio");
}

}  // namespace

LiveEncoder::LiveEncoder(std::uint32_t rate, bool opus, std::shared_ptr<recordings::Spool> spool)
    : rate_(rate), spool_(std::move(spool)) {
  if (rate != kTargetRate) resampler_.emplace(rate);
  if (opus) {
    auto stream = opus::Stream::open();
    // When the Opus stream cannot open, opus_ stays empty and finish answers no Ogg Opus file.
    if (stream)
      opus_ = std::move(*stream);
    else
      log()->warn("the upload is encoded after the stop: {}", stream.error().text());
  }
}

void LiveEncoder::encode(std::span<const float> at_target_rate) {
  samples_.insert(samples_.end(), at_target_rate.begin(), at_target_rate.end());
  wav_.push(at_target_rate);
  if (spool_ && !at_target_rate.empty()) {
    spooled_.resize(at_target_rate.size());
    std::ranges::transform(at_target_rate, spooled_.begin(), to_i16);
    spool_->append(spooled_);
  }
  if (!opus_) return;
  if (auto pushed = opus_->push(at_target_rate); !pushed) {
    log()->warn("the upload is encoded after the stop: {}", pushed.error().text());
    // Opus is dropped after its first failure, so later blocks skip it and finish answers no Ogg
    // Opus file.
    opus_.reset();
  }
}

void LiveEncoder::push(std::span<const float> samples) {
  if (!resampler_) return encode(samples);
  fresh_.clear();
  resampler_->push(samples, fresh_);
  encode(fresh_);
}

Captured LiveEncoder::finish() {
  if (resampler_) {
    fresh_.clear();
    // The resampler's remaining output is encoded before the length is counted, or the recording's
    // tail would be missing.
    resampler_->finish(fresh_);
    encode(fresh_);
  }
  Captured captured;
  // The length is counted before samples_ is moved out; 16000 samples give 1000 ms.
  captured.duration_ms = duration_ms(samples_.size());
  captured.samples = std::move(samples_);
  captured.wav = wav_.finish();
  // The recording is whole on disk before the stop answers: from here a crash while the
  // provider thinks costs nothing of it. The dictation removes the file once it is stored.
  if (spool_) spool_->seal();
  spool_.reset();
  if (opus_) {
    auto file = opus_->finish();
    if (file)
      captured.ogg_opus = std::move(*file);
    else
      log()->warn("the upload is encoded after the stop: {}", file.error().text());
  }
  return captured;
}

struct EncodeWorker::Shared {
  std::shared_ptr<CaptureBuffer> buffer;
  LiveEncoder encoder;
  std::optional<AppError> failure;  // the buffer's mark, seen by the worker thread
  std::thread thread;
};

EncodeWorker::EncodeWorker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<EncodeWorker>> EncodeWorker::spawn(std::shared_ptr<CaptureBuffer> buffer,
                                                          LiveEncoder encoder) {
  auto shared = std::make_shared<Shared>(Shared{std::move(buffer), std::move(encoder), {}, {}});
  try {
    // The thread alone touches the encoder and `failure` until join() has returned.
    shared->thread = std::thread([s = shared.get()] {
      (void)pthread_setname_np(pthread_self(), kThreadName);
      // A mark on the buffer or an exception ends the thread with failure set, and finish then
      // answers that error instead of a recording.
      try {
        std::vector<float> block;
        while (true) {
          auto more = s->buffer->wait_take(block);
          if (!more) {
            s->failure = std::move(more.error());
            return;
          }
          if (!block.empty()) s->encoder.push(block);
          // wait_take answers false only once the buffer is closed and drained, so every sample
          // appended before close is encoded.
          if (!*more) return;
        }
      } catch (const std::exception& e) {
        // Out of memory: the recording is lost, the stop says why.
        s->failure = AppError::runtime(e.what());
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(AppError::runtime(e.what()));
  }
  return std::unique_ptr<EncodeWorker>(new EncodeWorker(std::move(shared)));
}

void EncodeWorker::join() {
  // Closing first is what lets the drained thread see false and end; without it the join would
  // wait forever.
  shared_->buffer->close();
  // The joinable check makes the destructor's join after finish do nothing.
  if (shared_->thread.joinable()) shared_->thread.join();
}

EncodeWorker::~EncodeWorker() {
  join();
}

Result<Captured> EncodeWorker::finish() {
  join();
  if (shared_->failure) return std::unexpected(*shared_->failure);
  return shared_->encoder.finish();
}

}  // namespace audio

// A capture library that plays a script: devices with their configurations, failures where the
// test wants them, and a started stream that delivers scripted blocks, errors and delays on a
// thread of its own, as a real library's stream thread does. It records what it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"

namespace fakes {

// Samples as the bytes a capture library hands over: native layout, no alignment promised.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

class FakeCapture final : public audio::CaptureBackend {
 public:
  struct Device {
    std::string id;  // the library's own id, without "pulse:"
    std::optional<std::string> name;
    // An output device is found by id but has no input configuration.
    bool input = true;
    audio::StreamConfig config{1, 16'000, audio::SampleFormat::F32};
  };

  // One step of a started stream, taken after its delay.
  struct Step {
    std::chrono::milliseconds delay{0};
    std::vector<std::byte> block;  // delivered to the data handler unless empty
    // The stream fails with this text: reported to the error handler, and nothing after it
    // is delivered, as a real library's stream ends when it fails.
    std::optional<std::string> error;
    bool fail_under_lock = false;  // the data path fails while it holds the buffer's lock
    bool deliver_empty = false;    // deliver `block` even when it is empty
  };

  struct Script {
    std::vector<Device> devices;
    std::optional<std::string> default_id;
    bool enumeration_fails = false;
    // The library cannot be asked at all (no sound server): every query fails with this text.
    std::optional<std::string> unreachable;
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
    std::chrono::milliseconds open_delay{0};
    std::vector<Step> steps;
    // The steps of the first streams, one list per stream in the order they are opened; the
    // streams after them play `steps`.
    std::vector<std::vector<Step>> first_streams;
  };

  // What happened, shared with the test and safe on any thread.
  struct Seen {
    // "list", "default", "endpoints", "config <id>", "open <id>" ("open <id> staying" for a
    // stream that must not move), "start", "pause", "close"
    std::vector<std::string> calls;
    int open_streams = 0;
    int steps_done = 0;
    bool destroyed = false;
    std::string thread_name;  // of the thread that last called the library
  };

  class Record {
   public:
    Seen seen() const;
    // Waits until `until` holds for what was seen, at most `limit`; false when it never did.
    bool wait(const std::function<bool(const Seen&)>& until,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    void note(const std::function<void(Seen&)>& change);

   private:
    mutable std::mutex mutex_;  // guards seen_
    mutable std::condition_variable changed_;
    Seen seen_;
  };

  explicit FakeCapture(Script script);
  ~FakeCapture() override;

  std::shared_ptr<Record> record() const { return record_; }

  std::string_view host() const override { return "pulse"; }
  audio::CaptureResult<std::vector<audio::DeviceInfo>> input_devices() override;
  audio::CaptureResult<std::optional<std::string>> default_input() override;
  audio::CaptureResult<std::vector<std::string>> endpoints() override;
  audio::CaptureResult<audio::StreamConfig> default_config(const std::string& native_id) override;
  audio::CaptureResult<std::unique_ptr<audio::Stream>> open(
      const std::string& native_id, const audio::StreamConfig& config, audio::Placement placement,
      platform::BlockHandler on_block, platform::ErrorHandler on_error) override;

 private:
  void called(std::string what);
  const Device* find(const std::string& id) const;

  Script script_;
  std::size_t opened_ = 0;  // streams opened so far; only the audio thread opens them
  std::shared_ptr<Record> record_;
};

// A script with one microphone, "mic" ("Microphone"), the default, at 16 kHz mono F32.
FakeCapture::Script one_microphone();

}  // namespace fakes

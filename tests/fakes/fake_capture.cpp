/*
 * Implements the scripted capture library: each query notes its call and the calling thread's name
 * in the shared Record, then answers from the Script or fails with its scripted text.
 * `unreachable` is checked before any other failure. `open` counts streams, so the first ones play
 * their own lists from `first_streams` and later ones play `steps`; every stream shares the same
 * Record. A started stream runs its steps on a thread of its own, and destroying it wakes and
 * joins that thread before "close" is noted. Each `note` wakes every `wait`, so a test can block
 * until the streams reach a state.
 */
#include "fakes/fake_capture.hpp"

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "audio/convert.hpp"

namespace fakes {
namespace {

// 16 bytes hold any thread name with its terminator; a failed lookup reads as an empty name.
std::string current_thread_name() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

class FakeStream final : public audio::Stream {
 public:
  FakeStream(std::vector<FakeCapture::Step> steps, std::optional<std::string> start_error,
             platform::BlockHandler on_block, platform::ErrorHandler on_error,
             std::shared_ptr<FakeCapture::Record> record)
      : steps_(std::move(steps)),
        start_error_(std::move(start_error)),
        on_block_(std::move(on_block)),
        on_error_(std::move(on_error)),
        record_(std::move(record)) {}

  // closing_ is set under the lock so a thread waiting out a delay wakes and returns at once; the
  // join comes before "close" is noted, so no step is counted after it.
  ~FakeStream() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    record_->note([](FakeCapture::Seen& s) {
      s.calls.push_back("close");
      --s.open_streams;
    });
  }

  // "start" is noted even when start fails; a failed start makes no thread, so the destructor has
  // nothing to join.
  audio::CaptureResult<void> start() override {
    record_->note([](FakeCapture::Seen& s) { s.calls.push_back("start"); });
    if (start_error_) return std::unexpected(*start_error_);
    thread_ = std::thread([this] { play(); });
    return {};
  }

  // The thread checks paused_ only after a step's delay, so a step already delivering still
  // finishes.
  audio::CaptureResult<void> pause() override {
    record_->note([](FakeCapture::Seen& s) { s.calls.push_back("pause"); });
    std::lock_guard lock(mutex_);
    paused_ = true;
    return {};
  }

 private:
  // The library's stream thread: each step after its delay, until paused or closed.
  void play() {
    for (const auto& step : steps_) {
      {
        std::unique_lock lock(mutex_);
        // The predicate watches closing_ alone: a pause does not wake the thread, which waits out
        // the next delay before the check below stops it.
        wake_.wait_for(lock, step.delay, [&] { return closing_; });
        if (closing_ || paused_) return;
      }
      // An empty block is skipped unless deliver_empty is set, so a step can carry only a delay or
      // an error.
      if (!step.block.empty() || step.deliver_empty) on_block_(step.block);
      // Reaches behind the handler to the audio code's buffer, which only its sink knows.
      if (auto* sink = on_block_.target<audio::SampleSink>(); sink && step.fail_under_lock)
        sink->buffer->update([](std::vector<float>&) { throw std::runtime_error("fake failure"); });
      if (step.error) on_error_(*step.error);
      record_->note([](FakeCapture::Seen& s) { ++s.steps_done; });
      // An error ends the stream, but only after steps_done has counted its step.
      if (step.error) return;
    }
  }

  std::vector<FakeCapture::Step> steps_;
  std::optional<std::string> start_error_;
  platform::BlockHandler on_block_;
  platform::ErrorHandler on_error_;
  std::shared_ptr<FakeCapture::Record> record_;

  std::mutex mutex_;  // guards closing_ and paused_
  std::condition_variable wake_;
  bool closing_ = false;
  bool paused_ = false;
  std::thread thread_;
};

}  // namespace

FakeCapture::Seen FakeCapture::Record::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// The predicate is checked first and after each wake, so this is false only when the limit passed
// with `until` never holding.
bool FakeCapture::Record::wait(const std::function<bool(const Seen&)>& until,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return until(seen_); });
}

void FakeCapture::Record::note(const std::function<void(Seen&)>& change) {
  {
    std::lock_guard lock(mutex_);
    change(seen_);
  }
  // Notifies after the lock is released, so a woken waiter can take it at once.
  changed_.notify_all();
}

FakeCapture::FakeCapture(Script script)
    : script_(std::move(script)), record_(std::make_shared<Record>()) {}

FakeCapture::~FakeCapture() {
  record_->note([](Seen& s) { s.destroyed = true; });
}

void FakeCapture::called(std::string what) {
  // The name is read outside the Record's lock and moved in with the call, so thread_name names
  // the latest caller.
  std::string thread = current_thread_name();
  record_->note([&](Seen& s) {
    s.calls.push_back(std::move(what));
    s.thread_name = std::move(thread);
  });
}

const FakeCapture::Device* FakeCapture::find(const std::string& id) const {
  for (const auto& d : script_.devices)
    if (d.id == id) return &d;
  return nullptr;
}

audio::CaptureResult<std::vector<audio::DeviceInfo>> FakeCapture::input_devices() {
  called("list");
  if (script_.unreachable) return std::unexpected(*script_.unreachable);
  if (script_.enumeration_fails) return std::unexpected("enumeration failed");
  std::vector<audio::DeviceInfo> out;
  for (const auto& d : script_.devices)
    if (d.input) out.push_back({d.id, d.name});
  return out;
}

audio::CaptureResult<std::optional<std::string>> FakeCapture::default_input() {
  called("default");
  if (script_.unreachable) return std::unexpected(*script_.unreachable);
  return script_.default_id;
}

audio::CaptureResult<std::vector<std::string>> FakeCapture::endpoints() {
  called("endpoints");
  if (script_.unreachable) return std::unexpected(*script_.unreachable);
  if (script_.enumeration_fails) return std::unexpected("enumeration failed");
  std::vector<std::string> out;
  for (const auto& d : script_.devices) out.push_back(d.id);
  return out;
}

audio::CaptureResult<audio::StreamConfig> FakeCapture::default_config(
    const std::string& native_id) {
  called("config " + native_id);
  if (script_.unreachable) return std::unexpected(*script_.unreachable);
  const Device* d = find(native_id);
  if (!d) return std::unexpected("no such device");
  if (!d->input) return std::unexpected("the device does not support input");
  return d->config;
}

audio::CaptureResult<std::unique_ptr<audio::Stream>> FakeCapture::open(
    const std::string& native_id, const audio::StreamConfig&, audio::Placement placement,
    platform::BlockHandler on_block, platform::ErrorHandler on_error) {
  // For example, open("mic") with Placement::Stay notes "open mic staying".
  called("open " + native_id + (placement == audio::Placement::Stay ? " staying" : ""));
  if (script_.open_delay.count() > 0) std::this_thread::sleep_for(script_.open_delay);
  if (script_.open_error) return std::unexpected(*script_.open_error);
  record_->note([](Seen& s) { ++s.open_streams; });
  // With two lists in first_streams, the first and second opens play those lists and the third and
  // later play script_.steps.
  const std::size_t index = opened_++;
  const auto& steps =
      index < script_.first_streams.size() ? script_.first_streams[index] : script_.steps;
  // The steps are copied into the stream, and the stream keeps the Record alive past this
  // FakeCapture.
  return std::make_unique<FakeStream>(steps, script_.start_error, std::move(on_block),
                                      std::move(on_error), record_);
}

FakeCapture::Script one_microphone() {
  FakeCapture::Script script;
  script.devices = {{"mic", "Microphone"}};
  script.default_id = "mic";
  return script;
}

}  // namespace fakes

// The audio thread, which alone owns the microphone, and the command channel through which
// every other part of the application asks it to list devices, start, stop or cancel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "rt/reply.hpp"

namespace platform {
class CaptureBackend;
}

namespace audio {

struct Meter;

// How long a client waits for the audio thread's answer.
inline constexpr std::chrono::milliseconds kReplyWait{10'000};

struct AudioDevice {
  std::string id;  // "pulse:<source name>"
  std::string name;
  bool is_default = false;

  bool operator==(const AudioDevice&) const = default;
};

// {"id":..., "name":..., "isDefault":...} in this order.
nlohmann::ordered_json to_json(const AudioDevice& device);

// A stopped recording: mono, 16 kHz.
struct Captured {
  std::vector<float> samples;
  std::uint64_t duration_ms = 0;  // whole milliseconds, rounded down
  // The files built while the recording was captured, equal to encoding `samples` after the
  // stop; absent when they were not built (then the caller encodes `samples` itself).
  std::optional<std::vector<std::uint8_t>> wav;
  std::optional<std::vector<std::uint8_t>> ogg_opus;
  // Set when the stream failed before the stop, with the capture library's description: the
  // recording then ends where the stream did, and is not what the user meant to record.
  std::optional<std::string> stream_failure;
};

// What the user is told about a recording whose stream failed before the stop: that the
// microphone stopped, and why; or, when nothing at all was recorded, that it stopped before
// anything was. Made in the current UI language.
AppError stream_failed(const Captured& captured);

// The length of `samples` 16 kHz samples in whole milliseconds.
std::uint64_t duration_ms(std::size_t samples);

// The one-shot reply channel through which the audio thread answers each command.
using rt::NoReply;
using rt::reply_channel;
using rt::ReplySender;

// Told, on the audio thread, that the open stream failed before it was stopped: the capture has
// ended there, and its recording waits for the Stop. It must not block or call back into the
// audio thread (whose client would wait for the thread that is running it).
using LostHandler = std::function<void(const std::string& cause)>;

// The commands, in the protocol's order. Each carries the sending end of its own reply channel.
struct ListDevices {
  ReplySender<std::vector<AudioDevice>> reply;
};
struct Start {
  std::optional<std::string> device;  // a device id; none for the system's default input
  ReplySender<Result<void>> reply;
  bool ogg_opus = false;  // also build the Ogg Opus file while capturing
  LostHandler on_lost{};  // unset: a failed stream is only seen in the Stop's answer
};
struct Stop {
  ReplySender<Result<Captured>> reply;
};
struct Cancel {
  ReplySender<std::monostate> reply;  // only says that the command ran
};
// Not a client's command: the open stream's error handler posts it, on the capture library's
// thread, so that the audio thread handles the failure in order with the commands.
struct StreamFailed {
  std::uint64_t stream = 0;  // which opened stream, counted by the audio thread
  std::string cause;
};
using AudioCommand = std::variant<ListDevices, Start, Stop, Cancel, StreamFailed>;

namespace detail {
struct CommandQueue;
}

// Posts to the audio thread without keeping it alive, for the streams it owns: their reports
// are dropped once the thread has ended. Any thread; never blocks beyond the queue's lock.
class Notifier {
 public:
  explicit Notifier(std::weak_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
  void post(AudioCommand command) const noexcept;

 private:
  std::weak_ptr<detail::CommandQueue> queue_;
};

// A sending end of the command channel. Copies share the channel; the audio thread ends once
// every copy is gone and the queue is empty. Any thread may send.
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::CommandQueue> queue);
  Sender(const Sender& other);
  Sender(Sender&& other) noexcept;
  Sender& operator=(Sender other) noexcept;
  ~Sender();

  // False when the audio thread has ended: the command was not queued.
  bool send(AudioCommand command) const;

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

// The receiving end, owned by the audio thread.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::CommandQueue> queue);
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  // Senders fail from now on; commands still queued are dropped unanswered.
  ~Receiver();

  // The next command in sending order; blocks until there is one. None once every sender is
  // gone and the queue is empty.
  std::optional<AudioCommand> next();
  // For the thread's own streams to report on.
  Notifier notifier() const { return Notifier(queue_); }

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

// An unbounded multi-producer queue with one consumer.
std::pair<Sender, Receiver> command_channel();

// The audio thread's loop: handles commands one at a time, in order, until the channel ends;
// then closes whatever is open. Runs on the calling thread.
void serve(Receiver commands, std::shared_ptr<Meter> meter,
           std::unique_ptr<platform::CaptureBackend> capture);

// Starts the audio thread ("quillowind-audio", as far as the system's name length allows)
// serving a new channel, and returns the channel's first sending end.
Result<Sender> spawn(std::shared_ptr<Meter> meter,
                     std::unique_ptr<platform::CaptureBackend> capture);

// The clients. Each sends one command and waits for its answer at most `wait` from the moment
// it was sent. Failures are "the audio thread stopped" (it has ended) and "the audio thread did
// not respond" (no answer in time, or none at all); both are English only.

// Opens the device with that id, or the default input device. When the answer does not come in
// time, a Cancel is queued right behind the Start: the user was told the start failed, so the
// microphone must not stay open once the Start runs after all.
Result<void> start(const Sender& audio, std::optional<std::string> device,
                   std::chrono::milliseconds wait = kReplyWait);
// The same, for a recording whose upload is Ogg Opus when `ogg_opus` is set: the stop then
// answers that file already built. `on_lost` hears at once when the stream fails before the
// stop (see LostHandler).
Result<void> start(const Sender& audio, std::optional<std::string> device, bool ogg_opus,
                   LostHandler on_lost = {}, std::chrono::milliseconds wait = kReplyWait);
// Closes the microphone and answers the recording at 16 kHz.
Result<Captured> stop(const Sender& audio, std::chrono::milliseconds wait = kReplyWait);
// Closes the microphone and drops the recording. Every failure is ignored.
void cancel(const Sender& audio, std::chrono::milliseconds wait = kReplyWait);
// The input devices, the default one marked.
Result<std::vector<AudioDevice>> list_devices(const Sender& audio,
                                              std::chrono::milliseconds wait = kReplyWait);

}  // namespace audio

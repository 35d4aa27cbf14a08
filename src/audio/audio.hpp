// The audio thread, which alone owns the microphone, and the command channel through which
// every other part of the application asks it to list devices, start, stop or cancel.
#pragma once

#include <chrono>
#include <cstdint>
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
};

// The length of `samples` 16 kHz samples in whole milliseconds.
std::uint64_t duration_ms(std::size_t samples);

// The one-shot reply channel through which the audio thread answers each command.
using rt::NoReply;
using rt::reply_channel;
using rt::ReplySender;

// The commands, in the protocol's order. Each carries the sending end of its own reply channel.
struct ListDevices {
  ReplySender<std::vector<AudioDevice>> reply;
};
struct Start {
  std::optional<std::string> device;  // a device id; none for the system's default input
  ReplySender<Result<void>> reply;
  bool ogg_opus = false;  // also build the Ogg Opus file while capturing
};
struct Stop {
  ReplySender<Result<Captured>> reply;
};
struct Cancel {
  ReplySender<std::monostate> reply;  // only says that the command ran
};
using AudioCommand = std::variant<ListDevices, Start, Stop, Cancel>;

namespace detail {
struct CommandQueue;
}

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
// answers that file already built.
Result<void> start(const Sender& audio, std::optional<std::string> device, bool ogg_opus,
                   std::chrono::milliseconds wait = kReplyWait);
// Closes the microphone and answers the recording at 16 kHz.
Result<Captured> stop(const Sender& audio, std::chrono::milliseconds wait = kReplyWait);
// Closes the microphone and drops the recording. Every failure is ignored.
void cancel(const Sender& audio, std::chrono::milliseconds wait = kReplyWait);
// The input devices, the default one marked.
Result<std::vector<AudioDevice>> list_devices(const Sender& audio,
                                              std::chrono::milliseconds wait = kReplyWait);

}  // namespace audio

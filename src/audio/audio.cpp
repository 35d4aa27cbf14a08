#include "audio/audio.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "audio/capture.hpp"
#include "audio/convert.hpp"
#include "audio/live.hpp"
#include "audio/meter.hpp"
#include "audio/resample.hpp"
#include "lang/lang.hpp"
#include "recordings/spool.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace audio {

namespace detail {

struct CommandQueue {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<AudioCommand> commands;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kThreadName[] = "quillowind-audio";
// Linux keeps 15 characters of a thread's name.
constexpr std::size_t kThreadNameMax = 15;

auto log() {
  return logging::get("quillowind_lib::audio");
}

AppError stopped() {
  return AppError::audio("the audio thread stopped");
}

AppError did_not_respond() {
  return AppError::audio("the audio thread did not respond");
}

std::string bilingual(std::string_view english, std::string_view chinese, std::string_view e) {
  return fmt::format("{}{}", lang::ui_is_chinese() ? chinese : english, e);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The microphone while it is open: only the audio thread holds it.
struct OpenCapture {
  // Encodes the buffer's samples as they come; none when its thread could not be started, and
  // then the stop resamples the whole recording instead. Declared first so that a cancelled
  // capture's stream is closed before this thread is told that no more samples come.
  std::unique_ptr<EncodeWorker> encoder;
  std::unique_ptr<Stream> stream;
  std::shared_ptr<CaptureBuffer> buffer;
  std::uint32_t sample_rate = 0;
  std::uint64_t serial = 0;  // tells this stream's failure from an earlier stream's
  LostHandler on_lost;
  // The stream's failure, once it has failed: the capture has ended there.
  std::optional<std::string> failure;
};

// The device a start opens, and whether it was the user's choice.
struct Chosen {
  std::string device;
  Placement placement = Placement::FollowDefault;
};

class AudioThread {
 public:
  AudioThread(std::shared_ptr<Meter> meter, std::unique_ptr<CaptureBackend> capture,
              Notifier notifier)
      : meter_(std::move(meter)), capture_(std::move(capture)), notifier_(std::move(notifier)) {}

  void handle(AudioCommand& command) {
    std::visit([this](auto& c) { handle(c); }, command);
  }

 private:
  void handle(ListDevices& c) { c.reply.send(list()); }
  void handle(Start& c) { c.reply.send(start(c.device, c.ogg_opus, std::move(c.on_lost))); }
  void handle(Stop& c) { c.reply.send(stop()); }
  void handle(Cancel& c) {
    reset_meter();
    open_.reset();
    c.reply.send(std::monostate{});
  }
  // The stream is gone for good, so the capture ends here rather than recording silence until
  // someone stops it; the recording stays for the Stop. A report about a stream already
  // stopped or cancelled concerns nobody.
  void handle(StreamFailed& f) {
    if (!open_ || open_->serial != f.stream || open_->failure) return;
    open_->failure = std::move(f.cause);
    reset_meter();
    if (open_->on_lost) open_->on_lost(*open_->failure);
  }

  void reset_meter() {
    meter_->capturing.store(false);
    meter_->set_level(0.0f);
  }

  std::string full_id(std::string_view native_id) const {
    return fmt::format("{}:{}", capture_->host(), native_id);
  }

  std::vector<AudioDevice> list() {
    const auto default_id = capture_->default_input().value_or(std::nullopt);
    auto found = capture_->input_devices();
    if (!found) {
      log()->warn("could not list the input devices: {}", found.error());
      return {};
    }
    std::vector<AudioDevice> devices;
    devices.reserve(found->size());
    for (auto& d : *found) {
      std::string id = full_id(d.native_id);
      std::string name = d.name.value_or(id);
      devices.push_back({std::move(id), std::move(name), default_id == d.native_id});
    }
    return devices;
  }

  // The device that id names, or the default input device when it names none: an unplugged
  // microphone or a stale setting must not stop a dictation. None when there is no default
  // either; an error when the capture library cannot be asked at all.
  Result<std::optional<Chosen>> choose(const std::optional<std::string>& id) {
    if (id) {
      const auto colon = id->find(':');
      if (colon != std::string::npos &&
          equals_ignoring_ascii_case(std::string_view(*id).substr(0, colon), capture_->host())) {
        const std::string_view wanted = std::string_view(*id).substr(colon + 1);
        if (auto all = capture_->endpoints()) {
          for (const auto& endpoint : *all)
            if (endpoint == wanted) return Chosen{endpoint, Placement::Stay};
        }
      }
    }
    auto fallback = capture_->default_input();
    if (!fallback)
      return std::unexpected(AppError::message(bilingual(
          "The sound server cannot be reached: ", "无法连接声音服务器：", fallback.error())));
    if (!*fallback) return std::nullopt;
    return Chosen{std::move(**fallback), Placement::FollowDefault};
  }

  Result<void> start(const std::optional<std::string>& id, bool ogg_opus, LostHandler on_lost) {
    if (open_) return std::unexpected(AppError::audio("already recording"));
    auto chosen = choose(id);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen)
      return std::unexpected(AppError::audio(lang::ui_is_chinese() ? "找不到可用的麦克风"
                                                                   : "no microphone is available"));
    const std::string& device = (*chosen)->device;

    auto config = capture_->default_config(device);
    if (!config)
      return std::unexpected(AppError::audio(bilingual(
          "could not read the microphone settings: ", "无法读取麦克风设置：", config.error())));
    auto buffer =
        std::make_shared<CaptureBuffer>(std::size_t{config->channels} * config->sample_rate * 8);
    if (!is_supported(config->format))
      return std::unexpected(AppError::audio(fmt::format(
          "this microphone uses an unsupported sample format ({})", format_name(config->format))));

    // Ready before the first block, and set up before the stream starts so that starting it
    // stays the last step before the meter is reset.
    // The file a dictation keeps its recording in while it is captured goes with the encoder,
    // which writes it; without the encoder nothing writes it, and the dictation's stop finds it
    // holding no audio.
    auto encoder = EncodeWorker::spawn(
        buffer, LiveEncoder(config->sample_rate, ogg_opus, recordings::under_way()));
    if (!encoder)
      log()->warn("the recording is encoded after the stop: {}", encoder.error().display());

    SampleSink sink{config->format, config->channels, meter_, buffer};
    const std::uint64_t serial = ++streams_;
    // On the library's thread: the failure joins the commands' queue, so that it is handled
    // in order with a Stop or a Cancel that may cross it.
    auto on_failure = [notifier = notifier_, serial](std::string error) {
      on_stream_error(error);
      notifier.post(StreamFailed{serial, std::move(error)});
    };
    auto stream = capture_->open(device, *config, (*chosen)->placement, std::move(sink),
                                 std::move(on_failure));
    if (!stream)
      return std::unexpected(AppError::audio(
          bilingual("could not open the microphone: ", "无法打开麦克风：", stream.error())));
    if (auto started = (*stream)->start(); !started)
      return std::unexpected(AppError::audio(
          bilingual("could not start the microphone: ", "无法启动麦克风：", started.error())));

    meter_->capturing.store(true);
    meter_->set_level(0.0f);
    open_ = std::make_unique<OpenCapture>(
        OpenCapture{encoder ? std::move(*encoder) : nullptr, std::move(*stream), std::move(buffer),
                    config->sample_rate, serial, std::move(on_lost), std::nullopt});
    return {};
  }

  Result<Captured> stop() {
    reset_meter();
    if (!open_) return std::unexpected(AppError::audio("not recording"));
    std::unique_ptr<OpenCapture> capture = std::move(open_);
    (void)capture->stream->pause();
    // After this no handler runs, so the buffer is ours alone.
    capture->stream.reset();

    auto captured = recording(*capture);
    if (captured) captured->stream_failure = std::move(capture->failure);
    return captured;
  }

  // What a closed capture recorded, at 16 kHz.
  static Result<Captured> recording(OpenCapture& capture) {
    if (capture.encoder) return capture.encoder->finish();
    auto samples = capture.buffer->take();
    if (!samples) return std::unexpected(samples.error());
    if (!samples->empty() && capture.sample_rate != kTargetRate)
      *samples = resample(*samples, capture.sample_rate);
    Captured captured{std::move(*samples), 0};
    captured.duration_ms = duration_ms(captured.samples.size());
    return captured;
  }

  std::shared_ptr<Meter> meter_;
  // Declared before the open capture, so an open stream is closed before its library goes.
  std::unique_ptr<CaptureBackend> capture_;
  Notifier notifier_;
  std::uint64_t streams_ = 0;          // streams opened so far
  std::unique_ptr<OpenCapture> open_;  // null while the microphone is closed
};

// Sends one command built around a new reply channel and waits for its answer.
template <class T, class Make>
std::expected<T, NoReply> ask(const Sender& audio, Make make, std::chrono::milliseconds wait,
                              bool& sent) {
  auto [reply, answer] = reply_channel<T>();
  const auto deadline = Clock::now() + wait;
  sent = audio.send(make(std::move(reply)));
  if (!sent) return std::unexpected(NoReply::Closed);
  return answer.wait_until(deadline);
}

}  // namespace

nlohmann::ordered_json to_json(const AudioDevice& device) {
  nlohmann::ordered_json j;
  j["id"] = device.id;
  j["name"] = device.name;
  j["isDefault"] = device.is_default;
  return j;
}

std::uint64_t duration_ms(std::size_t samples) {
  return static_cast<std::uint64_t>(samples) * 1000 / kTargetRate;
}

Sender::Sender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

Sender::Sender(const Sender& other) : queue_(other.queue_) {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

Sender::Sender(Sender&& other) noexcept : queue_(std::move(other.queue_)) {}

Sender& Sender::operator=(Sender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

Sender::~Sender() {
  if (!queue_) return;
  bool last = false;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->senders == 0;
  }
  if (last) queue_->changed.notify_all();
}

bool Sender::send(AudioCommand command) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->commands.push_back(std::move(command));
  }
  queue_->changed.notify_all();
  return true;
}

Receiver::Receiver(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}

Receiver::~Receiver() {
  if (!queue_) return;
  std::deque<AudioCommand> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    dropped.swap(queue_->commands);
  }
  // Their reply channels close here, outside the lock, so waiting clients learn at once.
}

std::optional<AudioCommand> Receiver::next() {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [&] { return !queue_->commands.empty() || queue_->senders == 0; });
  if (queue_->commands.empty()) return std::nullopt;
  AudioCommand command = std::move(queue_->commands.front());
  queue_->commands.pop_front();
  return command;
}

void Notifier::post(AudioCommand command) const noexcept {
  auto queue = queue_.lock();
  if (!queue) return;
  try {
    {
      std::lock_guard lock(queue->mutex);
      if (queue->receiver_gone) return;
      queue->commands.push_back(std::move(command));
    }
    queue->changed.notify_all();
  } catch (...) {
    // Out of memory: the report is lost, and the Stop still answers what was recorded.
  }
}

AppError stream_failed(const Captured& captured) {
  const std::string cause = captured.stream_failure.value_or("");
  if (captured.samples.empty())
    return AppError::message(bilingual("The microphone stopped before anything was recorded: ",
                                       "麦克风在录到声音之前就停止了：", cause));
  return AppError::message(bilingual("The microphone stopped: ", "麦克风已停止：", cause));
}

std::pair<Sender, Receiver> command_channel() {
  auto queue = std::make_shared<detail::CommandQueue>();
  return {Sender(queue), Receiver(queue)};
}

void serve(Receiver commands, std::shared_ptr<Meter> meter,
           std::unique_ptr<CaptureBackend> capture) {
  AudioThread thread(std::move(meter), std::move(capture), commands.notifier());
  while (auto command = commands.next()) {
    // A failure here (out of memory) loses this command's answer, never the thread: its client
    // hears that the thread did not respond.
    util::guarded(*log(), "an audio command failed", [&] { thread.handle(*command); });
  }
}

Result<Sender> spawn(std::shared_ptr<Meter> meter, std::unique_ptr<CaptureBackend> capture) {
  auto [sender, receiver] = command_channel();
  try {
    std::thread thread([receiver = std::move(receiver), meter = std::move(meter),
                        capture = std::move(capture)]() mutable {
      const std::string name = std::string(kThreadName).substr(0, kThreadNameMax);
      // Only a label for debuggers and the system's tools: a failure changes nothing.
      (void)pthread_setname_np(pthread_self(), name.c_str());
      serve(std::move(receiver), std::move(meter), std::move(capture));
    });
    // The thread ends by itself once every sender is gone.
    thread.detach();
  } catch (const std::system_error& e) {
    log()->error("could not start the audio thread: {}", e.what());
    return std::unexpected(AppError::runtime("could not start the audio thread"));
  }
  return std::move(sender);
}

Result<void> start(const Sender& audio, std::optional<std::string> device,
                   std::chrono::milliseconds wait) {
  return start(audio, std::move(device), false, {}, wait);
}

Result<void> start(const Sender& audio, std::optional<std::string> device, bool ogg_opus,
                   LostHandler on_lost, std::chrono::milliseconds wait) {
  bool sent = false;
  auto answer = ask<Result<void>>(
      audio,
      [&](auto reply) {
        return Start{std::move(device), std::move(reply), ogg_opus, std::move(on_lost)};
      },
      wait, sent);
  if (!sent) return std::unexpected(stopped());
  if (!answer) {
    if (answer.error() == NoReply::TimedOut)
      (void)audio.send(Cancel{reply_channel<std::monostate>().first});
    return std::unexpected(did_not_respond());
  }
  return std::move(*answer);
}

Result<Captured> stop(const Sender& audio, std::chrono::milliseconds wait) {
  bool sent = false;
  auto answer = ask<Result<Captured>>(
      audio, [](auto reply) { return Stop{std::move(reply)}; }, wait, sent);
  if (!sent) return std::unexpected(stopped());
  if (!answer) return std::unexpected(did_not_respond());
  return std::move(*answer);
}

void cancel(const Sender& audio, std::chrono::milliseconds wait) {
  bool sent = false;
  (void)ask<std::monostate>(
      audio, [](auto reply) { return Cancel{std::move(reply)}; }, wait, sent);
}

Result<std::vector<AudioDevice>> list_devices(const Sender& audio, std::chrono::milliseconds wait) {
  bool sent = false;
  auto answer = ask<std::vector<AudioDevice>>(
      audio, [](auto reply) { return ListDevices{std::move(reply)}; }, wait, sent);
  if (!sent) return std::unexpected(stopped());
  if (!answer) return std::unexpected(did_not_respond());
  return std::move(*answer);
}

}  // namespace audio

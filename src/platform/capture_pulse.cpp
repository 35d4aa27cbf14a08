// Capture through the PulseAudio client API (also served by PipeWire's pulse server). Every call
// into the library happens with the threaded main loop's lock held; the stream's callbacks run
// on the loop's own thread, never on the GTK main loop, which a synchronous command may block.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/capture_pulse.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Each request to the server gets this long; the client waiting on the audio thread waits 10 s.
constexpr auto kServerWait = std::chrono::seconds(4);
// The server's default fragment is 2 s: far too coarse for a live level meter.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

constexpr char kNoAnswer[] = "the sound server did not answer in time";

std::string server_error(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// The threaded main loop and our one connection to the server. Shared by the backend and its
// streams, so whichever goes last stops the loop.
class Loop {
 public:
  static std::shared_ptr<Loop> create() {
    pa_threaded_mainloop* ml = pa_threaded_mainloop_new();
    if (!ml) return nullptr;
    if (pa_threaded_mainloop_start(ml) < 0) {
      pa_threaded_mainloop_free(ml);
      return nullptr;
    }
    return std::shared_ptr<Loop>(new Loop(ml));
  }

  ~Loop() {
    pa_threaded_mainloop_stop(ml_);
    drop_context();
    pa_threaded_mainloop_free(ml_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Holds the loop's lock for a scope: the loop's thread runs no callback meanwhile.
  class Guard {
   public:
    explicit Guard(Loop& loop) : ml_(loop.ml_) { pa_threaded_mainloop_lock(ml_); }
    ~Guard() { pa_threaded_mainloop_unlock(ml_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    pa_threaded_mainloop* ml_;
  };

  // Wakes a waiter. Called from the loop's callbacks.
  void signal() { pa_threaded_mainloop_signal(ml_, 0); }

  // Waits, lock held, until done() or the deadline; done() is re-checked at every signal.
  template <class Done>
  bool wait(Done done, Clock::time_point deadline) {
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Alarm alarm{this};
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(left.count()));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
    pa_time_event* timer = api->time_new(api, &when, &Alarm::ring, &alarm);
    if (!timer) return false;
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(ml_);
    api->time_free(timer);
    return done();
  }

  // The connection, made again when the server went away since the last call. Lock held.
  CaptureResult<pa_context*> context(const PulseClient& client, Clock::time_point deadline) {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    drop_context();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, client.name.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, client.id.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), nullptr, props);
    pa_proplist_free(props);
    if (!context_) return std::unexpected("could not create a sound server connection");
    pa_context_set_state_callback(context_, &Loop::on_context_state, this);
    // The desktop session starts its sound server; we never spawn one of our own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string error = server_error(context_);
      drop_context();
      return std::unexpected(std::move(error));
    }
    auto settled = [&] {
      auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!wait(settled, deadline)) {
      drop_context();
      return std::unexpected(kNoAnswer);
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      std::string error = server_error(context_);
      drop_context();
      return std::unexpected(std::move(error));
    }
    return context_;
  }

 private:
  explicit Loop(pa_threaded_mainloop* ml) : ml_(ml) {}

  struct Alarm {
    Loop* loop;
    bool rang = false;
    static void ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
      auto* alarm = static_cast<Alarm*>(self);
      alarm->rang = true;
      alarm->loop->signal();
    }
  };

  static void on_context_state(pa_context*, void* self) { static_cast<Loop*>(self)->signal(); }

  void drop_context() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  pa_threaded_mainloop* ml_;
  pa_context* context_ = nullptr;  // guarded by the loop's lock
};

// What the server knows about its devices at one moment.
struct Source {
  std::string name;
  std::optional<std::string> description;
  bool monitor = false;  // a sink's monitor records what is played, not a microphone
  std::uint8_t channels = 0;
  std::uint32_t rate = 0;
};

struct Snapshot {
  std::optional<std::string> default_source;
  std::vector<Source> sources;
  std::vector<std::string> sinks;
};

// One request's answer as its callback fills it in.
struct Request {
  Loop* loop;
  Snapshot* into;
  bool done = false;
  bool failed = false;

  void finish(bool ok) {
    done = true;
    failed = !ok;
    loop->signal();
  }

  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* r = static_cast<Request*>(self);
    try {
      if (info && info->default_source_name) r->into->default_source = info->default_source_name;
      r->finish(info != nullptr);
    } catch (...) {
      r->finish(false);
    }
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* r = static_cast<Request*>(self);
    if (eol != 0) return r->finish(eol > 0 && !r->failed);
    try {
      Source source{info->name ? info->name : "", std::nullopt,
                    info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec.channels,
                    info->sample_spec.rate};
      if (info->description && *info->description) source.description = info->description;
      if (!source.name.empty()) r->into->sources.push_back(std::move(source));
    } catch (...) {
      r->failed = true;
    }
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* r = static_cast<Request*>(self);
    if (eol != 0) return r->finish(eol > 0 && !r->failed);
    try {
      if (info->name) r->into->sinks.emplace_back(info->name);
    } catch (...) {
      r->failed = true;
    }
  }
};

// Runs one request to the end, lock held. A request that is given up on is cancelled, so its
// callback can no longer touch the Request on our stack.
CaptureResult<void> await_request(Loop& loop, pa_context* context, pa_operation* op,
                                  Request& request, Clock::time_point deadline) {
  if (!op) return std::unexpected(server_error(context));
  const bool settled = loop.wait(
      [&] { return request.done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }, deadline);
  if (!request.done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!request.done) return std::unexpected(settled ? server_error(context) : kNoAnswer);
  if (request.failed) return std::unexpected(server_error(context));
  return {};
}

// The callbacks of one stream. Lives as long as the stream, at a fixed address.
struct StreamHandlers {
  Loop* loop;
  BlockHandler on_block;
  ErrorHandler on_error;
  bool ready = false;
  bool failed = false;

  // Nothing may unwind into the library's thread.
  void report(std::string error) noexcept {
    if (!on_error) return;
    util::guarded(*logging::get("quillowind_lib::audio"), "the stream error handler failed",
                  [&] { on_error(std::move(error)); });
  }

  static void on_state(pa_stream* stream, void* self) {
    auto* h = static_cast<StreamHandlers*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        h->ready = true;
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        // While connecting, the failure is open's answer; afterwards it is a stream error.
        if (h->ready && !h->failed) h->report(server_error(pa_stream_get_context(stream)));
        h->failed = true;
        break;
      default:
        break;
    }
    h->loop->signal();
  }

  static void on_read(pa_stream* stream, size_t, void* self) {
    auto* h = static_cast<StreamHandlers*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // No data with a length is a hole in the record stream: nothing was recorded there.
      if (data && h->on_block) h->on_block(std::span(static_cast<const std::byte*>(data), bytes));
      pa_stream_drop(stream);
    }
  }
};

// Disconnects and releases a stream, lock held. No callback of it runs afterwards.
void close_stream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Loop> loop, pa_stream* stream,
              std::unique_ptr<StreamHandlers> handlers)
      : loop_(std::move(loop)), stream_(stream), handlers_(std::move(handlers)) {}
  ~PulseStream() override {
    Loop::Guard lock(*loop_);
    close_stream(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  CaptureResult<void> start() override { return cork(false); }
  CaptureResult<void> pause() override { return cork(true); }

 private:
  struct Corked {
    Loop* loop;
    bool done = false;
    bool ok = false;
    static void on_done(pa_stream*, int success, void* self) {
      auto* c = static_cast<Corked*>(self);
      c->done = true;
      c->ok = success != 0;
      c->loop->signal();
    }
  };

  CaptureResult<void> cork(bool paused) {
    Loop::Guard lock(*loop_);
    pa_context* context = pa_stream_get_context(stream_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(server_error(context));
    Corked corked{loop_.get()};
    pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, &Corked::on_done, &corked);
    if (!op) return std::unexpected(server_error(context));
    const bool settled =
        loop_->wait([&] { return corked.done || pa_stream_get_state(stream_) != PA_STREAM_READY; },
                    Clock::now() + kServerWait);
    if (!corked.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!corked.done) return std::unexpected(settled ? server_error(context) : kNoAnswer);
    if (!corked.ok) return std::unexpected(server_error(context));
    return {};
  }

  std::shared_ptr<Loop> loop_;
  pa_stream* stream_;
  std::unique_ptr<StreamHandlers> handlers_;
};

class PulseCapture final : public CaptureBackend {
 public:
  explicit PulseCapture(PulseClient client) : client_(std::move(client)), loop_(Loop::create()) {}

  std::string_view host() const override { return "pulse"; }

  CaptureResult<std::vector<DeviceInfo>> input_devices() override {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    std::vector<DeviceInfo> devices;
    for (auto& source : snap->sources)
      if (!source.monitor) devices.push_back({source.name, source.description});
    return devices;
  }

  CaptureResult<std::optional<std::string>> default_input() override {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    if (!snap->default_source) return std::nullopt;
    // With no microphone the server makes a monitor the default; that is no microphone either.
    for (auto& source : snap->sources)
      if (source.name == *snap->default_source && !source.monitor)
        return std::optional<std::string>(source.name);
    return std::nullopt;
  }

  CaptureResult<std::vector<std::string>> endpoints() override {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    std::vector<std::string> all;
    for (auto& source : snap->sources)
      if (!source.monitor) all.push_back(source.name);
    for (auto& sink : snap->sinks) all.push_back(sink);
    return all;
  }

  CaptureResult<StreamConfig> default_config(const std::string& native_id) override {
    auto snap = snapshot();
    if (!snap) return std::unexpected(snap.error());
    for (auto& source : snap->sources) {
      // The server converts to 32-bit float for us, so 24-bit microphones work like any other.
      if (source.name == native_id && !source.monitor)
        return StreamConfig{source.channels, source.rate, SampleFormat::F32};
    }
    for (auto& sink : snap->sinks)
      if (sink == native_id)
        return std::unexpected(fmt::format("{} is an output device, not a microphone", native_id));
    return std::unexpected(fmt::format("there is no device named {}", native_id));
  }

  CaptureResult<std::unique_ptr<Stream>> open(const std::string& native_id,
                                              const StreamConfig& config, Placement placement,
                                              BlockHandler on_block,
                                              ErrorHandler on_error) override {
    if (!loop_) return std::unexpected(kNoLoop);
    const auto deadline = Clock::now() + kServerWait;
    Loop::Guard lock(*loop_);
    auto context = loop_->context(client_, deadline);
    if (!context) return std::unexpected(context.error());

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                              static_cast<std::uint8_t>(config.channels)};
    if (config.format != SampleFormat::F32 || config.channels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&spec))
      return std::unexpected(
          fmt::format("cannot record {} channels at {} Hz", config.channels, config.sample_rate));
    // Channels are taken by position: every one is mixed down alike, so their names do not
    // matter, and remapping by name could silence some of them.
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(*context, "Dictation", &spec, &map);
    if (!stream) return std::unexpected(server_error(*context));

    auto handlers =
        std::make_unique<StreamHandlers>(loop_.get(), std::move(on_block), std::move(on_error));
    pa_stream_set_state_callback(stream, &StreamHandlers::on_state, handlers.get());
    pa_stream_set_read_callback(stream, &StreamHandlers::on_read, handlers.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    // A microphone the user chose is the one they speak into: the server must not move the
    // stream when the default changes, nor to another source when this one goes (the stream
    // then fails, and the capture ends there).
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_NO_REMAP_CHANNELS |
        (placement == Placement::Stay ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream, native_id.c_str(), &attr, flags) < 0) {
      std::string error = server_error(*context);
      close_stream(stream);
      return std::unexpected(std::move(error));
    }
    auto* h = handlers.get();
    if (!loop_->wait([&] { return h->ready || h->failed; }, deadline) || !h->ready) {
      std::string error = h->failed ? server_error(*context) : kNoAnswer;
      close_stream(stream);
      return std::unexpected(std::move(error));
    }
    return std::make_unique<PulseStream>(loop_, stream, std::move(handlers));
  }

 private:
  static constexpr char kNoLoop[] = "could not start the sound server connection";

  CaptureResult<Snapshot> snapshot() {
    if (!loop_) return std::unexpected(kNoLoop);
    const auto deadline = Clock::now() + kServerWait;
    Loop::Guard lock(*loop_);
    auto context = loop_->context(client_, deadline);
    if (!context) return std::unexpected(context.error());
    Snapshot snap;
    auto ask = [&](pa_operation* (*send)(pa_context*, Request*)) -> CaptureResult<void> {
      Request request{loop_.get(), &snap};
      return await_request(*loop_, *context, send(*context, &request), request, deadline);
    };
    CaptureResult<void> done = ask([](pa_context* c, Request* r) {
      return pa_context_get_server_info(c, &Request::on_server, r);
    });
    if (done)
      done = ask([](pa_context* c, Request* r) {
        return pa_context_get_source_info_list(c, &Request::on_source, r);
      });
    if (done)
      done = ask([](pa_context* c, Request* r) {
        return pa_context_get_sink_info_list(c, &Request::on_sink, r);
      });
    if (!done) return std::unexpected(done.error());
    return snap;
  }

  const PulseClient client_;
  std::shared_ptr<Loop> loop_;  // null when the loop could not be started
};

}  // namespace

std::unique_ptr<CaptureBackend> make_pulse_capture(PulseClient client) {
  return std::make_unique<PulseCapture>(std::move(client));
}

}  // namespace platform

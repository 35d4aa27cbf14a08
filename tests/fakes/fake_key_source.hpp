// A keyboard watcher without a display: the test feeds key and button events through it as
// the real one's thread would. Its masking key comes back as the server echoes it: after the
// event being handled, as an injected press and release.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/modifier_listener.hpp"

namespace fakes {

class FakeKeySource final : public platform::ModifierListener {
 public:
  explicit FakeKeySource(platform::KeyCodes codes) : codes_(codes) {}

  Result<void> start(InputHandler on_input, LayoutHandler on_layout, EndHandler on_end) override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (fail_) return std::unexpected(AppError::runtime(*fail_));
    on_input_ = std::move(on_input);
    on_end_ = std::move(on_end);
    on_layout(codes_);
    return {};
  }

  // The watcher's thread ends on its own, as when waiting for the X server fails: it reports
  // nothing more until started again. False when it was not running.
  bool end(const std::string& why) {
    EndHandler on_end;
    {
      std::lock_guard lock(mutex_);
      if (!on_input_) return false;
      on_input_ = nullptr;
      on_end = std::exchange(on_end_, nullptr);
    }
    if (on_end) on_end(AppError::runtime(why));
    return true;
  }

  void send_mask() override {
    std::lock_guard lock(mutex_);
    ++masks_;
    ++echoes_;
  }

  // An event as the watcher's thread reports it, then the echoes of any masking keys sent
  // meanwhile; false before a successful start.
  bool feed(const platform::RawInput& input) {
    InputHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_input_;
    }
    if (!handler) return false;
    handler(input);
    flush();
    return true;
  }

  // Delivers the echoes of the masking keys sent so far.
  void flush() {
    InputHandler handler;
    int echoes = 0;
    {
      std::lock_guard lock(mutex_);
      handler = on_input_;
      echoes = std::exchange(echoes_, 0);
    }
    if (!handler) return;
    for (; echoes > 0; --echoes) {
      handler({platform::RawInput::Kind::KeyDown, codes_.mask, true});
      handler({platform::RawInput::Kind::KeyUp, codes_.mask, true});
    }
  }

  void fail_starts(std::optional<std::string> why) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(why);
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int masks() const {
    std::lock_guard lock(mutex_);
    return masks_;
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  platform::KeyCodes codes_;
  InputHandler on_input_;  // set while the watcher runs
  EndHandler on_end_;
  std::optional<std::string> fail_;
  int starts_ = 0;
  int masks_ = 0;
  int echoes_ = 0;  // masking keys sent and not yet echoed
};

}  // namespace fakes

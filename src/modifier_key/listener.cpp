#include "modifier_key/listener.hpp"

#include <algorithm>

#include "util/logger.hpp"

namespace modifier_key {
namespace {

auto log() {
  return logging::get("quillowind_lib::modifier_key");
}

// Unpaired events kept at most; a held key's repeats come some thirty a second.
constexpr std::size_t kMostUnpaired = 64;

double seconds(std::chrono::milliseconds delay) {
  return std::chrono::duration<double>(delay).count();
}

}  // namespace

Listener::Listener(std::shared_ptr<platform::ModifierListener> source)
    : source_(std::move(source)) {}

void Listener::configure(ModifierKey key, bool hold) {
  std::lock_guard lock(config_mutex_);
  config_ = {key, hold, false};
}

void Listener::begin_capture() {
  std::lock_guard lock(config_mutex_);
  config_.capturing = true;
}

SingleKeyConfig Listener::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void Listener::bind(std::shared_ptr<Effects> effects) {
  std::lock_guard lock(effects_mutex_);
  if (!effects_) effects_ = std::move(effects);
}

std::shared_ptr<Effects> Listener::effects() const {
  std::lock_guard lock(effects_mutex_);
  return effects_;
}

bool Listener::start() {
  if (auto started = start_source(); !started) {
    log()->debug("keyboard listener: {}", started.error().display());
    log()->warn("single-key shortcuts could not start listening; will try again");
    return false;
  }
  return true;
}

Result<void> Listener::start_source() {
  if (running_.exchange(true)) return {};
  Result<void> result =
      std::unexpected(AppError::runtime("there is no keyboard listener on this desktop"));
  if (source_) {
    // The source's thread may report after this listener is gone at the end of the process.
    std::weak_ptr<Listener> self = weak_from_this();
    result = source_->start(
        [self](const platform::RawInput& input) {
          if (auto listener = self.lock()) listener->on_input(input);
        },
        [self](const platform::KeyCodes& codes) {
          if (auto listener = self.lock()) listener->on_layout(codes);
        },
        [self](const AppError& why) {
          if (auto listener = self.lock()) listener->source_ended(why);
        });
  }
  if (!result) {
    running_.store(false);
    return result;
  }
  count_run();
  return {};
}

// A start after failed attempts has to last before the waits shrink again: a source that
// starts and stops at once would otherwise be restarted every second for ever.
void Listener::count_run() {
  std::uint64_t run = 0;
  {
    std::lock_guard lock(retry_mutex_);
    run = ++runs_;
    if (retry_delay_ == kFirstRetry) return;
  }
  auto fx = effects();
  if (!fx) return;
  std::weak_ptr<Listener> self = weak_from_this();
  fx->after(kLongestRetry, [self, run] {
    auto listener = self.lock();
    if (!listener || !listener->running_.load()) return;
    std::lock_guard lock(listener->retry_mutex_);
    if (listener->runs_ == run) listener->retry_delay_ = kFirstRetry;
  });
}

bool Listener::wanted() const {
  const SingleKeyConfig config = this->config();
  return config.key != ModifierKey::None || config.capturing;
}

void Listener::source_ended(const AppError& why) {
  running_.store(false);
  if (wanted()) {
    if (const auto delay = arm_retry()) {
      log()->error("single-key shortcuts stopped listening: {}; trying again in {} s",
                   why.display(), seconds(*delay));
      return;
    }
  }
  // Otherwise the next start (a shortcut set to a single key, a capture) or the attempt
  // already due starts it again.
  log()->error("single-key shortcuts stopped listening: {}", why.display());
}

std::optional<std::chrono::milliseconds> Listener::arm_retry() {
  auto fx = effects();
  if (!fx) return std::nullopt;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(retry_mutex_);
    if (retry_armed_) return std::nullopt;
    retry_armed_ = true;
    delay = retry_delay_;
    retry_delay_ = std::min(delay * 2, kLongestRetry);
  }
  std::weak_ptr<Listener> self = weak_from_this();
  fx->after(delay, [self] {
    if (auto listener = self.lock()) listener->try_again();
  });
  return delay;
}

void Listener::try_again() {
  {
    std::lock_guard lock(retry_mutex_);
    retry_armed_ = false;
  }
  if (!wanted()) {
    log()->info("single-key shortcuts are no longer in use; not trying to listen again");
    return;
  }
  if (running_.load()) return;  // a start came first
  if (auto again = start_source(); !again) {
    if (const auto delay = arm_retry())
      log()->warn("single-key shortcuts still cannot listen: {}; trying again in {} s",
                  again.error().display(), seconds(*delay));
    return;
  }
  log()->info("single-key shortcuts listen again");
}

void Listener::on_layout(const platform::KeyCodes& codes) {
  std::lock_guard lock(press_mutex_);
  codes_ = codes;
}

void Listener::on_input(const platform::RawInput& input) {
  using Kind = platform::RawInput::Kind;
  if (input.kind == Kind::ButtonDown) {
    mark_other_input();
    return;
  }
  platform::KeyCodes codes;
  {
    std::lock_guard lock(press_mutex_);
    codes = codes_;
  }
  // Our own masking key is recognised only when it comes from the synthesized-input device:
  // the same code typed on a real keyboard, or any key another program injects, still counts.
  if (input.injected && codes.mask != 0 && input.keycode == codes.mask) return;

  ModifierKey key = ModifierKey::None;
  if (codes.right_control != 0 && input.keycode == codes.right_control)
    key = ModifierKey::ControlRight;
  else if (codes.right_alt != 0 && input.keycode == codes.right_alt)
    key = ModifierKey::AltRight;

  if (input.kind == Kind::KeyDown) {
    if (key == ModifierKey::None) {
      mark_other_input();
      return;
    }
    if (is_copy(Path::Source, key, true)) return;
    // A lone Alt press and release opens the menu bar in many applications; another key in
    // between keeps it shut.
    if (key == ModifierKey::AltRight && needs_menu_mask() && source_) source_->send_mask();
    key_down(key);
  } else if (key != ModifierKey::None) {
    if (is_copy(Path::Source, key, false)) return;
    key_up(key);
  }
}

void Listener::on_window_key(std::string_view code, bool down) {
  const ModifierKey single = key_named(code);
  if (single != ModifierKey::None) {
    if (is_copy(Path::Window, single, down)) return;
    if (single == ModifierKey::AltRight && down && needs_menu_mask() && source_)
      source_->send_mask();
    if (down)
      key_down(single);
    else
      key_up(single);
  } else if (down && !code.empty()) {
    // The masking key reaches the focused window too, and the browser has no name for a key
    // code without a symbol. The source, while it runs, hears every real key itself.
    if (code == "Unidentified" && running_.load()) return;
    mark_other_input();
  }
}

bool Listener::is_copy(Path path, ModifierKey key, bool down) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(press_mutex_);
    // The oldest first: when copies lag behind several presses, each pairs with its own.
    const auto copy = std::find_if(unpaired_.begin(), unpaired_.end(), [&](const Unpaired& u) {
      return u.path != path && u.key == key && u.down == down;
    });
    if (copy != unpaired_.end()) {
      unpaired_.erase(copy);
      return true;
    }
    id = ++unpaired_ids_;
    unpaired_.push_back({path, key, down, id});
    // Without effects nothing forgets them: a key's repeats must not pile up.
    if (unpaired_.size() > kMostUnpaired) unpaired_.pop_front();
  }
  if (auto fx = effects()) {
    std::weak_ptr<Listener> self = weak_from_this();
    fx->after(kCopyWindow, [self, id] {
      if (auto listener = self.lock()) listener->forget_unpaired(id);
    });
  }
  return false;
}

void Listener::forget_unpaired(std::uint64_t id) {
  std::lock_guard lock(press_mutex_);
  std::erase_if(unpaired_, [id](const Unpaired& u) { return u.id == id; });
}

PressPhase Listener::phase() const {
  std::lock_guard lock(press_mutex_);
  return phase_;
}

void Listener::key_down(ModifierKey key) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(press_mutex_);
    if (phase_ != PressPhase::Idle) {
      // The same key again is the keyboard's repeat.
      if (key_ != key) other_input_ = true;
      return;
    }
    generation = press_generation_.fetch_add(1) + 1;
    generation_ = generation;
    key_ = key;
    other_input_ = false;
    phase_ = PressPhase::Pressed;
  }
  const SingleKeyConfig config = this->config();
  if (!config.hold || config.capturing || config.key != key) return;
  if (auto fx = effects()) {
    std::weak_ptr<Listener> self = weak_from_this();
    fx->after(kHoldThreshold, [self, generation] {
      if (auto listener = self.lock()) listener->hold_elapsed(generation);
    });
  }
}

void Listener::key_up(ModifierKey key) {
  bool other_input = false;
  PressPhase old_phase = PressPhase::Idle;
  {
    std::lock_guard lock(press_mutex_);
    // A release can find no press: its press went down before the source listened.
    if (phase_ == PressPhase::Idle || key_ != key) return;
    other_input = other_input_;
    old_phase = phase_;
    phase_ = PressPhase::Idle;
  }
  const SingleKeyConfig config = this->config();
  const auto fx = effects();
  if (!fx) return;
  if (config.capturing) {
    if (!other_input) fx->captured(key);
    return;
  }
  if (key != config.key) return;
  if (config.hold) {
    // A press shorter than the threshold did nothing, so its release does nothing either.
    if (old_phase == PressPhase::Holding) fx->release();
  } else if (!other_input) {
    fx->tap();
  }
}

void Listener::mark_other_input() {
  std::lock_guard lock(press_mutex_);
  if (phase_ != PressPhase::Idle) other_input_ = true;
}

bool Listener::needs_menu_mask() const {
  const SingleKeyConfig config = this->config();
  return config.key == ModifierKey::AltRight || config.capturing;
}

void Listener::hold_elapsed(std::uint64_t generation) {
  bool holding = false;
  {
    std::lock_guard lock(press_mutex_);
    // A timer of an earlier press must never act on a later one.
    if (generation == generation_ && phase_ != PressPhase::Idle && !other_input_) {
      phase_ = PressPhase::Holding;
      holding = true;
    }
  }
  if (!holding) return;
  if (auto fx = effects()) fx->hold();
}

}  // namespace modifier_key

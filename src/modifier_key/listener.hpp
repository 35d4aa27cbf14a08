// Single-key shortcuts: a tap or a hold of the right Ctrl or the right Alt key alone, told
// apart from the same key used as a modifier. One press at a time runs through a small state
// machine; whatever it decides is handed to an `Effects` object, so the machine itself knows
// nothing of the pipeline, the page or the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "modifier_key/keys.hpp"
#include "platform/modifier_listener.hpp"

namespace modifier_key {

// The settings the listener acts on; written by the shortcut registration, read on every press.
struct SingleKeyConfig {
  ModifierKey key = ModifierKey::None;  // the configured single key
  bool hold = false;                    // push-to-talk: hold the key to talk
  bool capturing = false;               // report single presses to the page instead of acting
  bool operator==(const SingleKeyConfig&) const = default;
};

enum class PressPhase : std::uint8_t { Pressed = 0, Holding = 1, Idle = 2 };

// What the listener does about a press. Called on whichever thread fed the input (the
// listener's, the main thread, a timer's), never with a lock held; each must return quickly.
class Effects {
 public:
  virtual ~Effects() = default;
  virtual void tap() = 0;      // a clean tap in toggle mode
  virtual void hold() = 0;     // the key has been held past the threshold in hold mode
  virtual void release() = 0;  // the held key went up
  // A single key pressed and released alone while capturing a shortcut.
  virtual void captured(ModifierKey key) = 0;
  // Runs fn once after `delay`, on any thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // How long a press must last before it counts as a hold.
  static constexpr std::chrono::milliseconds kHoldThreshold{200};
  // The wait before starting the source again after it stopped on its own; it doubles while
  // starting keeps failing (or the source keeps stopping), up to the longest, and is back to
  // the first once a start has lasted that longest wait.
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};
  // How long a single-key event of one path waits for its copy from the other: the main
  // window's copy of a press comes through the page, well behind the source's, or ahead of it.
  static constexpr std::chrono::milliseconds kCopyWindow{1000};

  // The source may be null on a desktop without one: starting then fails every time.
  explicit Listener(std::shared_ptr<platform::ModifierListener> source);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Sets the configured key and mode and leaves capture mode.
  void configure(ModifierKey key, bool hold);
  // Enters capture mode; the key and mode are kept.
  void begin_capture();
  SingleKeyConfig config() const;

  // The first effects bound stay for the life of the listener; later calls change nothing.
  void bind(std::shared_ptr<Effects> effects);
  // Starts the source once and waits for it. False, with a warning logged, when it could not
  // start; the next call then tries again. True at once when it already runs. When the source
  // stops on its own later, the listener starts it again through the effects' timer for as
  // long as a single key is configured or a capture runs.
  bool start();

  // The source's reports.
  void on_input(const platform::RawInput& input);
  void on_layout(const platform::KeyCodes& codes);
  // A key event of our own main window, named by the browser's key code ("ControlRight",
  // "KeyA"). The page forwards them because its window may see keys before the source does.
  // A press of the single keys that both report acts once, whichever copy comes first.
  void on_window_key(std::string_view code, bool down);

  PressPhase phase() const;

 private:
  // The two paths a single-key event comes by.
  enum class Path : std::uint8_t { Source, Window };
  // An event of one path the other has not reported yet.
  struct Unpaired {
    Path path;
    ModifierKey key;
    bool down;
    std::uint64_t id;
  };
  // Whether the event is the other path's copy of one already handled; when it is not, it is
  // kept for kCopyWindow so that its own copy is known when it comes.
  bool is_copy(Path path, ModifierKey key, bool down);
  void forget_unpaired(std::uint64_t id);

  void key_down(ModifierKey key);  // None: any other key
  void key_up(ModifierKey key);
  void mark_other_input();
  bool needs_menu_mask() const;
  void hold_elapsed(std::uint64_t generation);
  std::shared_ptr<Effects> effects() const;

  Result<void> start_source();
  void count_run();
  void source_ended(const AppError& why);
  void try_again();
  // Arms the timer for the next attempt and tells its delay; none when there is no timer or
  // an attempt is already due.
  std::optional<std::chrono::milliseconds> arm_retry();
  bool wanted() const;

  const std::shared_ptr<platform::ModifierListener> source_;
  std::atomic<bool> running_{false};

  mutable std::mutex retry_mutex_;                       // guards the three below
  std::chrono::milliseconds retry_delay_ = kFirstRetry;  // the wait before the next attempt
  bool retry_armed_ = false;  // an attempt is already due: one chain of attempts at a time
  std::uint64_t runs_ = 0;    // successful starts, so that a later timer knows its run

  std::atomic<std::uint64_t> press_generation_{0};

  mutable std::mutex effects_mutex_;  // guards effects_
  std::shared_ptr<Effects> effects_;

  mutable std::mutex config_mutex_;  // guards config_
  SingleKeyConfig config_;

  // Guards the press below, the unpaired events and codes_. Never held together with
  // config_mutex_.
  mutable std::mutex press_mutex_;
  std::uint64_t generation_ = 0;
  ModifierKey key_ = ModifierKey::MetaRight;
  bool other_input_ = false;
  PressPhase phase_ = PressPhase::Idle;
  std::deque<Unpaired> unpaired_;  // oldest first
  std::uint64_t unpaired_ids_ = 0;
  platform::KeyCodes codes_;
};

}  // namespace modifier_key

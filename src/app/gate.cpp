/*
 * Implements the microphone gate. Every method takes the one mutex, compares the caller's ticket
 * with holder_ and checks phase_, which a run moves from Free through Starting, Recording,
 * Stopping, Finishing and Ending back to Free. A stop or a cancel that arrives while a start or a
 * stop operates the microphone sets a pending flag, and started() or stopped() hands it back to
 * that step. Tickets come from a counter that only grows, so once a cancel takes over, the run's
 * old claim fails every later check and release. Only release() notifies freed_, which is what
 * wakes wait_free().
 */
#include "app/gate.hpp"

#include <utility>

#include "lang/lang.hpp"

namespace pipeline {

AppError refused_for_update() {
  // The language is read on each call, so the text follows a language switch made while the
  // program runs.
  return AppError::message(lang::ui_is_chinese()
                               ? "正在安装更新，澜笺即将重启，请在重启后再试"
                               : "An update is being installed and Quillowind restarts in a "
                                 "moment. Try again after the restart.");
}

// The moved-from claim is left with a null gate and ticket 0, so its destructor releases nothing
// and it tests false.
RunGate::Claim::Claim(Claim&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), ticket_(std::exchange(other.ticket_, 0)) {}

RunGate::Claim& RunGate::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    (void)release();
    gate_ = std::exchange(other.gate_, nullptr);
    ticket_ = std::exchange(other.ticket_, 0);
  }
  return *this;
}

RunGate::Claim::~Claim() {
  (void)release();
}

RunGate::Ticket RunGate::Claim::keep() {
  // ticket_ stays readable, but with gate_ null, release() and the destructor no longer touch the
  // gate.
  gate_ = nullptr;
  return ticket_;
}

bool RunGate::Claim::release() {
  if (!gate_) return false;
  // gate_ is cleared before the call, so a second release() or the destructor returns false
  // without reaching the gate.
  return std::exchange(gate_, nullptr)->release(ticket_);
}

void RunGate::clear_run() {
  recording_.reset();
  stop_pending_ = false;
  cancel_pending_ = false;
}

RunGate::Claim RunGate::hand_over(Phase phase) {
  phase_ = phase;
  // The ticket is pre-incremented from 0, so 0 is never issued. After three holds this one is 4.
  holder_ = ++last_ticket_;
  clear_run();
  return Claim(this, holder_);
}

RunGate::Claim RunGate::claim(Owner who) {
  std::lock_guard lock(mutex_);
  // closed_ also covers quit() and refuse_new(), which both set it.
  if (phase_ != Phase::Free || closed_) return {};
  return hand_over(who == Owner::Check ? Phase::Checking : Phase::Starting);
}

bool RunGate::close() {
  std::lock_guard lock(mutex_);
  // Closing is refused while anyone holds the microphone, so a close never strands a run already
  // under way.
  if (phase_ != Phase::Free) return false;
  closed_ = true;
  return true;
}

void RunGate::reopen() {
  std::lock_guard lock(mutex_);
  // A quit closes for good, as does a folder lost.
  if (!quit_at_ && !refusing_new_) closed_ = false;
}

void RunGate::refuse_new() {
  std::lock_guard lock(mutex_);
  refusing_new_ = true;
  closed_ = true;
}

bool RunGate::refusing_new() const {
  std::lock_guard lock(mutex_);
  return refusing_new_;
}

bool RunGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

Quit RunGate::quit(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (quit_at_) return Quit::Repeated;
  quit_at_ = at;
  closed_ = true;
  // A check may be dropped at once. Every other busy phase, including a cancel's Ending, is a
  // dictation to keep.
  return phase_ == Phase::Free || phase_ == Phase::Checking ? Quit::Now : Quit::Keep;
}

std::optional<std::chrono::steady_clock::time_point> RunGate::quitting() const {
  std::lock_guard lock(mutex_);
  return quit_at_;
}

bool RunGate::wait_free(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is evaluated under the lock, so a gate that is already free returns at once.
  return freed_.wait_until(lock, deadline, [this] { return phase_ == Phase::Free; });
}

std::uint64_t RunGate::opened(Ticket ticket, std::optional<std::string> folder_id,
                              std::chrono::steady_clock::time_point started) {
  std::lock_guard lock(mutex_);
  if (ticket != holder_ || phase_ != Phase::Starting) return 0;
  // runs_ is incremented before it is stored, so the first run is 1 and the 0 that means refusal
  // never collides with a run id.
  recording_ = state::Recording{std::move(folder_id), started, ++runs_};
  return runs_;
}

Pending RunGate::started(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (ticket != holder_ || phase_ != Phase::Starting) return Pending::None;
  phase_ = Phase::Recording;
  const bool stop = std::exchange(stop_pending_, false);
  const bool cancel = std::exchange(cancel_pending_, false);
  // Both flags are cleared either way, and a cancel outranks a stop.
  if (cancel) return Pending::Cancel;
  return stop ? Pending::Stop : Pending::None;
}

std::expected<RunGate::Finish, NoRun> RunGate::take_for_finish(std::optional<Ticket> only) {
  std::lock_guard lock(mutex_);
  // An explicit ticket 0, or a ticket a cancel has replaced, counts as Gone.
  if (only && (*only == 0 || *only != holder_)) return std::unexpected(NoRun::Gone);
  switch (phase_) {
    case Phase::Free:
      return std::unexpected(NoRun::Free);
    case Phase::Starting:
      stop_pending_ = true;
      return std::unexpected(NoRun::Deferred);
    case Phase::Recording: {
      phase_ = Phase::Stopping;
      // The finish's claim carries the run's own ticket, so finishing releases the same hold the
      // start took.
      Finish finish{Claim(this, holder_), std::move(*recording_)};
      recording_.reset();
      return finish;
    }
    default:
      return std::unexpected(NoRun::Busy);
  }
}

bool RunGate::cancel_waiting(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return ticket == holder_ && phase_ == Phase::Stopping && cancel_pending_;
}

Pending RunGate::stopped(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (ticket != holder_ || phase_ != Phase::Stopping) return Pending::None;
  phase_ = Phase::Finishing;
  return std::exchange(cancel_pending_, false) ? Pending::Cancel : Pending::None;
}

RunGate::Claim RunGate::cancel_or_defer() {
  std::lock_guard lock(mutex_);
  switch (phase_) {
    case Phase::Starting:
    case Phase::Stopping:
      // Nothing is taken here: started() or stopped() returns Pending::Cancel to the step now
      // running.
      cancel_pending_ = true;
      return {};
    case Phase::Free:
    case Phase::Recording:
    case Phase::Finishing:
      // The run's own ticket stops holding here, so its finish, still transcribing, finds
      // that it may no longer paste, publish or release anything.
      return hand_over(Phase::Ending);
    default:
      return {};
  }
}

bool RunGate::settle(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (ticket == 0 || ticket != holder_) return false;
  // With the phase at Ending, cancel_or_defer() takes its empty default from now on.
  phase_ = Phase::Ending;
  clear_run();
  return true;
}

bool RunGate::release(Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    if (ticket == 0 || ticket != holder_) return false;
    phase_ = Phase::Free;
    holder_ = 0;
    clear_run();
  }
  // The notification is sent after the lock is dropped, so woken waiters can take it immediately.
  freed_.notify_all();
  return true;
}

bool RunGate::holds(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return ticket != 0 && ticket == holder_;
}

bool RunGate::busy() const {
  std::lock_guard lock(mutex_);
  return phase_ != Phase::Free;
}

Phase RunGate::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::optional<Owner> RunGate::holder() const {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Free) return std::nullopt;
  return phase_ == Phase::Checking ? Owner::Check : Owner::Dictation;
}

std::optional<std::uint64_t> RunGate::recording_run() const {
  std::lock_guard lock(mutex_);
  if (!recording_) return std::nullopt;
  return recording_->run;
}

std::optional<std::chrono::steady_clock::time_point> RunGate::recording_started() const {
  std::lock_guard lock(mutex_);
  if (!recording_) return std::nullopt;
  return recording_->started;
}

std::uint64_t RunGate::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

}  // namespace pipeline

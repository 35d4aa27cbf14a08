// Who holds the microphone, and where a dictation run stands. Every start, stop and cancel asks
// the gate first: it admits one holder at a time, decides whether a stop or a cancel acts now
// or waits for the microphone step in progress, and lets each holder release only its own hold.
// Thread-safe; no call waits for anything but the gate's own lock.
//
// Both the dictation and the microphone check hold the microphone through it, and neither
// feature may include the other, so it lives in the application handle's layer beside the
// handle that carries it; the names stay the pipeline's, whose runs it mostly orders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "state/state.hpp"

namespace pipeline {

// Why a closed gate turns a holder away, in the UI language: the program is about to restart
// into an update, which would end whatever began now. One text for the dictation and the
// microphone check alike.
AppError refused_for_update();
// The dictation status's code for that refusal: an answer to a press, which the page lets go
// with the next idle status, where a run's failure stays until the next run.
inline constexpr std::string_view kUpdateInstallingCode = "update_installing";

// The two kinds of holder of the microphone.
enum class Owner : std::uint8_t { Dictation, Check };

// Where the gate stands. A run goes Starting, Recording, Stopping, Finishing, Ending; a cancel
// replaces a Recording or Finishing run by its own tidy-up, which is Ending too.
enum class Phase : std::uint8_t {
  Free,       // nobody holds the microphone
  Checking,   // a microphone check holds it
  Starting,   // a start opens it and shows the run; stops and cancels wait for the start
  Recording,  // the run records; a stop takes it, a cancel ends it
  Stopping,   // a finish stops the microphone; a cancel waits for the stop
  Finishing,  // the microphone is stopped; the finish transcribes
  Ending,     // the holder's last steps (a finish's paste and records); a cancel finds nothing
              // left to end
};

// A stop or a cancel that waited for a start or a stop to finish its microphone step.
enum class Pending : std::uint8_t { None, Stop, Cancel };

// Why a stop finds no run to finish.
enum class NoRun : std::uint8_t {
  Deferred,  // a start is in progress and runs the finish itself once it has completed
  Busy,      // another finish, a cancel, a failure or a microphone check holds the microphone
  Free,      // nothing holds it
  Gone,      // the hold the stop named has ended: its run is over
};

// What a quit finds at the gate.
enum class Quit : std::uint8_t {
  Now,       // no dictation holds the microphone: the program may end at once
  Keep,      // a dictation holds it: its run is to be kept before the program ends
  Repeated,  // an earlier quit is already under way
};

class RunGate {
 public:
  using Ticket = std::uint64_t;  // one hold of the microphone; never 0, never reused

  // A hold, as its holder carries it. Move-only. Going out of scope releases the hold unless
  // the holder kept it, so an early return or an exception in the middle of a start or a
  // finish gives the microphone back instead of wedging every later stop and cancel. The gate
  // must outlive its claims.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    explicit operator bool() const { return ticket_ != 0; }
    Ticket ticket() const { return ticket_; }
    // The hold outlives this scope; its holder releases it later through its ticket.
    Ticket keep();
    // Releases now; false when the hold was no longer this claim's (a cancel took the run).
    bool release();

   private:
    friend class RunGate;
    Claim(RunGate* gate, Ticket ticket) : gate_(gate), ticket_(ticket) {}

    RunGate* gate_ = nullptr;
    Ticket ticket_ = 0;
  };

  // What a stop takes: the run, and the hold it ends with.
  struct Finish {
    Claim claim;
    state::Recording recording;
  };

  RunGate() = default;
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;

  // Takes the free microphone for `who`; an empty claim while anyone holds it or the gate is
  // closed.
  Claim claim(Owner who);
  // Keeps every new holder out from now on, if nobody holds the microphone: the program is
  // about to be replaced and restarted, which would end a run that began meanwhile. False,
  // changing nothing, while someone holds it.
  bool close();
  // Lets new holders in again: the restart the gate was closed for is not happening.
  void reopen();
  bool closed() const;
  // The program quits: from now on no new holder is let in, for good. Answers whether a
  // dictation holds the microphone, whose run the quit keeps before the program ends.
  Quit quit(std::chrono::steady_clock::time_point at);
  // The program is on its way out (its data folder is gone) and quits once the user has read
  // why: from now on no new holder is let in, for good, while a run under way goes on.
  void refuse_new();
  bool refusing_new() const;
  // When the program began to quit, if it has.
  std::optional<std::chrono::steady_clock::time_point> quitting() const;
  // Waits until nobody holds the microphone or `deadline` has passed; true when nobody does.
  bool wait_free(std::chrono::steady_clock::time_point deadline) const;
  // A start's microphone is open: stores the run under the next run id and answers that id;
  // 0 when `ticket` is not a starting hold.
  std::uint64_t opened(Ticket ticket, std::optional<std::string> folder_id,
                       std::chrono::steady_clock::time_point started);
  // The start has shown the run and completed: the run now records. Answers the stop or the
  // cancel that waited for the start (a cancel wins), which the start now carries out.
  Pending started(Ticket ticket);
  // A stop: the recording run and its hold for the finish, or why there is none. A stop
  // during a start is remembered for the start. With `only`, the stop is for that hold's run
  // alone, and any other holder's run is left as it is.
  std::expected<Finish, NoRun> take_for_finish(std::optional<Ticket> only = std::nullopt);
  // Whether a cancel waits for the stop of `ticket`'s run; only looks, changes nothing.
  bool cancel_waiting(Ticket ticket) const;
  // The finish has stopped the microphone: answers a cancel that waited for the stop.
  Pending stopped(Ticket ticket);
  // A cancel: a new hold for the cancel's own tidy-up, taken over from the run it ends (or
  // from nobody). Empty when a start or a stop is operating the microphone (the cancel is
  // remembered for it), when the holder is already ending, or when a microphone check holds
  // the microphone: a dictation cancel ends only dictation.
  Claim cancel_or_defer();
  // The holder of `ticket` begins its last steps; a cancel finds nothing to end from now on.
  // False when the ticket no longer holds the microphone.
  bool settle(Ticket ticket);
  // Frees the microphone if `ticket` holds it; false when it did not.
  bool release(Ticket ticket);

  bool holds(Ticket ticket) const;
  bool busy() const;
  Phase phase() const;
  std::optional<Owner> holder() const;
  // The id of the run that records or starts, if any.
  std::optional<std::uint64_t> recording_run() const;
  // When the microphone of the run that records or starts opened, if any.
  std::optional<std::chrono::steady_clock::time_point> recording_started() const;
  // The last run id handed out; run ids count up from 1.
  std::uint64_t runs() const;

 private:
  // A new hold in `phase`; the caller holds mutex_ and has checked that the gate may change hands.
  Claim hand_over(Phase phase);
  // Forgets the run, its pending stop and its pending cancel. Caller holds mutex_.
  void clear_run();

  mutable std::mutex mutex_;  // guards every field below; held only to read or change them
  mutable std::condition_variable freed_;  // told whenever the microphone becomes free
  Phase phase_ = Phase::Free;
  Ticket holder_ = 0;
  Ticket last_ticket_ = 0;
  std::optional<state::Recording> recording_;
  bool stop_pending_ = false;
  bool cancel_pending_ = false;
  std::uint64_t runs_ = 0;
  bool closed_ = false;
  bool refusing_new_ = false;
  std::optional<std::chrono::steady_clock::time_point> quit_at_;
};

}  // namespace pipeline

// One X connection owned by one thread, as the global shortcuts and the single-key listener
// each keep theirs: neither the GTK main loop nor a worker ever touches it. The thread runs an
// event loop that waits on the connection and on a wake-up that other threads ring when they
// have queued work for it. Errors on the connection go to our X error handler, never to
// Xlib's default one, which ends the process (on BadAccess when another client holds a grab).
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "error/error.hpp"

namespace platform {

class X11Connection {
 public:
  // Opens the display named by DISPLAY, watches its errors and makes the wake-up; `owner`
  // names the thread in the failure texts ("the shortcut thread"). Call it on the main thread,
  // before or between GTK's own X calls: the first call installs a process-wide X error
  // handler, which hands the errors of other connections on to the handler it replaced.
  static Result<std::unique_ptr<X11Connection>> open(std::string_view owner);

  // Stops the thread, if it still runs, then closes the connection and the wake-up.
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Only the connection's thread uses it once that runs (before, the opening thread).
  Display* display() const { return display_; }

  // Starts the connection's thread, named `name` (at most 15 characters), running `body`; a
  // body that ended before (a failed start) is waited for first. The body normally ends in
  // loop().
  void start(const char* name, std::function<void()> body);
  // Ends the loop and waits for the thread. Owners call it first thing in their destructor,
  // before the members the thread uses go. Not on the connection's thread.
  void stop();
  // Any thread: the loop runs its pass soon.
  void wake();
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // The loop, on the connection's thread, until stop() or until waiting fails: `on_pass` (the
  // work other threads queued), every event the connection holds, then a wait for the server
  // or the wake-up. True when it ended because of stop().
  bool loop(const std::function<void()>& on_pass, const std::function<void(XEvent&)>& on_event);

  // Waits until the server has handled every request sent so far; the first X error since the
  // last call, or Success. The connection's thread.
  unsigned char sync_and_take_error();

 private:
  X11Connection(Display* display, int wake_fd) : display_(display), wake_fd_(wake_fd) {}
  // Every event the connection holds, read or not, to on_event.
  void handle_events(const std::function<void(XEvent&)>& on_event);

  Display* const display_;
  const int wake_fd_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace platform

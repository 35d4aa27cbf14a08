/*
 * Implements X11Connection as a display connection, an eventfd wake-up and one dedicated thread.
 * Xlib's error handler is process-wide, so a single handler, installed once, records the first
 * error of each registered connection in a shared map and passes errors of unregistered displays,
 * such as GTK's, to the handler it replaced. loop alternates queued work, draining events and
 * polling both descriptors; wake writes to the eventfd to end the poll. sync_and_take_error uses
 * XSync so that the errors of every request sent so far have arrived before it reads and resets
 * the map entry.
 */
#include "platform/connection_x11.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/logger.hpp"

namespace platform {
namespace {

auto log() {
  return logging::get("quillowind_lib::x11");
}

// ---- X errors of our connections, kept for the request that caused them ----------------

std::mutex errors_mutex;                   // guards errors and previous_handler
// Success in an entry means no error is pending.
std::map<Display*, unsigned char> errors;  // per connection: the first error since last taken
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(errors_mutex);
    auto it = errors.find(display);
    if (it == errors.end()) {
      previous = previous_handler;
    } else if (it->second == Success) {
      it->second = event->error_code;
    }
  }
  // Another connection's error is its owner's business.
  if (previous) return previous(display, event);
  log()->debug("X error {} on request {}.{}", event->error_code, event->request_code,
               event->minor_code);
  return 0;
}

void watch_errors(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // call_once keeps the replaced handler from being overwritten by our own when a second
    // connection opens.
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(errors_mutex);
    previous_handler = previous;
  });
  std::lock_guard lock(errors_mutex);
  // Registering starts the connection with no pending error.
  errors[display] = Success;
}

void unwatch_errors(Display* display) {
  std::lock_guard lock(errors_mutex);
  errors.erase(display);
}

}  // namespace

Result<std::unique_ptr<X11Connection>> X11Connection::open(std::string_view owner) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(AppError::runtime("could not open the X display"));
  // Non-blocking, so the drain in loop never waits; the counter adds up several wakes and one read
  // clears them all.
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    // No object will own the display on this path, so it is closed here.
    XCloseDisplay(display);
    return std::unexpected(AppError::runtime(fmt::format("could not create {}'s wake-up", owner)));
  }
  watch_errors(display);
  return std::unique_ptr<X11Connection>(new X11Connection(display, wake_fd));
}

X11Connection::~X11Connection() {
  stop();
  // After stop(), so the thread no longer makes X calls on the display.
  unwatch_errors(display_);
  XCloseDisplay(display_);
  close(wake_fd_);
}

void X11Connection::start(const char* name, std::function<void()> body) {
  // Assigning to a thread that is still joinable would call std::terminate, so the earlier body is
  // waited for first.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([name, body = std::move(body)] {
    // Only a label for debuggers and the system's tools: a failure changes nothing.
    (void)pthread_setname_np(pthread_self(), name);
    body();
  });
}

void X11Connection::stop() {
  // Set before the wake, so the woken loop sees it right after its next pass.
  stopping_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
}

void X11Connection::wake() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool X11Connection::loop(const std::function<void()>& on_pass,
                         const std::function<void(XEvent&)>& on_event) {
  while (true) {
    on_pass();
    // Checked after the pass, so work queued before stop() still runs once.
    if (stopping_.load()) return true;
    // Also the events that the pass's replies brought in: those no longer wait on the socket.
    handle_events(on_event);
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // An interrupted poll only starts another round; any other failure ends the loop with false.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    // Draining the counter lets the next poll block again instead of returning at once.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
  }
}

void X11Connection::handle_events(const std::function<void(XEvent&)>& on_event) {
  // XPending also takes events Xlib has already read into its queue, which poll on the socket
  // would not report.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    on_event(event);
  }
}

unsigned char X11Connection::sync_and_take_error() {
  XSync(display_, False);
  std::lock_guard lock(errors_mutex);
  auto it = errors.find(display_);
  // A connection whose entry is gone reports Success.
  if (it == errors.end()) return Success;
  return std::exchange(it->second, Success);
}

}  // namespace platform

#include "platform/instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "util/fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a connected start may take to send its request before the next one is served.
constexpr auto kRequestLimit = std::chrono::seconds(1);
// How often a start tries again to reach a copy that holds the lock but does not listen yet.
constexpr auto kConnectRetry = std::chrono::milliseconds(50);

AppError system_error(const std::string& what) {
  return AppError::runtime(fmt::format("{}: {}", what, std::strerror(errno)));
}

sockaddr_un address_of(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
  return address;
}

// The folder as start-up uses it (through a link of the user's own to a folder of theirs, the
// data moved to another disk), held for the socket's address and removal.
util::Fd open_folder(const fs::path& dir) {
  auto opened = dirs::open_folder(dir);
  return opened ? std::move(*opened) : util::Fd(-1);
}

// A peer of another user could only reach the socket through a folder opened up by hand; it
// is still not served, nor believed.
bool same_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::geteuid();
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads from the non-blocking `socket` until it has sent exactly `expected` or the deadline
// passes. Never reads past the line. `wake`, when given, ends the wait early.
bool read_line(int socket, std::string_view expected, Clock::time_point deadline, int wake = -1) {
  std::string received;
  for (;;) {
    switch (instance::match_line(received, expected)) {
      case instance::Line::Matched:
        return true;
      case instance::Line::Refused:
        return false;
      case instance::Line::Incomplete:
        break;
    }
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(fds, wake >= 0 ? 2 : 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wake >= 0 && fds[1].revents)) return false;
    char buffer[16];
    ssize_t got =
        ::recv(socket, buffer, std::min(sizeof buffer, expected.size() - received.size()), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

class LinuxOwner final : public InstanceOwner {
 public:
  LinuxOwner(util::Fd dir, util::Fd lock, util::Fd listener, std::optional<AppError> listen_error)
      : dir_(std::move(dir)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(::eventfd(0, EFD_CLOEXEC)),
        listen_error_(std::move(listen_error)) {}
  ~LinuxOwner() override { release(); }

  Result<void> serve(std::function<void(Answer)> show) override {
    std::lock_guard guard(mutex_);
    if (released_) return std::unexpected(AppError::runtime("the data folder was let go"));
    if (listen_error_) return std::unexpected(*listen_error_);
    if (wake_.get() < 0) return std::unexpected(system_error("could not make a wake-up event"));
    if (thread_.joinable()) return std::unexpected(AppError::runtime("already answering"));
    thread_ = std::thread([this, show = std::move(show)] { answer_starts(show); });
    return {};
  }

  void release() override {
    std::lock_guard guard(mutex_);
    if (released_) return;
    released_ = true;
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
    // Still holding the lock, so the socket removed is this process's own, never a successor's.
    if (listener_.get() >= 0) ::unlinkat(dir_.get(), std::string(instance::kSocketName).c_str(), 0);
    listener_.close();
    lock_.close();
  }

 private:
  void answer_starts(const std::function<void(Answer)>& show) {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) {
        // Out of descriptors: the waiting start stays queued; try again in a moment rather
        // than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      auto peer = std::make_shared<util::Fd>(accepted);
      if (!same_user(peer->get())) continue;
      if (!read_line(peer->get(), instance::kShowRequest, Clock::now() + kRequestLimit,
                     wake_.get()))
        continue;
      show([peer] {
        (void)::send(peer->get(), instance::kShownAnswer.data(), instance::kShownAnswer.size(),
                     MSG_NOSIGNAL);
      });
    }
  }

  util::Fd dir_;
  util::Fd lock_;
  util::Fd listener_;
  util::Fd wake_;
  std::optional<AppError> listen_error_;
  std::mutex mutex_;  // guards released_ and thread_: release() may come from any thread
  bool released_ = false;
  std::thread thread_;
};

// Binds and listens on the folder's socket; the caller holds the lock.
Result<util::Fd> listen_in(const fs::path& dir, const util::Fd& dir_fd) {
  const std::string name(instance::kSocketName);
  // A socket left by a copy that ended without removing it: no one listens on it any more.
  ::unlinkat(dir_fd.get(), name.c_str(), 0);
  util::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(system_error("could not make a socket"));
  const auto address = address_of(instance::socket_address(dir, dir_fd.get()));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(system_error(fmt::format("could not bind {}", (dir / name).string())));
  // The folder is the user's alone already; the socket is too.
  ::fchmodat(dir_fd.get(), name.c_str(), 0600, 0);
  if (::listen(listener.get(), 16) != 0)
    return std::unexpected(
        system_error(fmt::format("could not listen on {}", (dir / name).string())));
  return listener;
}

class LinuxInstances final : public Instances {
 public:
  Result<std::unique_ptr<InstanceOwner>> claim(const fs::path& dir) override {
    util::Fd dir_fd = open_folder(dir);
    if (dir_fd.get() < 0)
      return std::unexpected(system_error(fmt::format("could not open {}", dir.string())));
    const fs::path lock_path = dir / instance::kLockName;
    util::Fd lock(::openat(dir_fd.get(), std::string(instance::kLockName).c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
      return std::unexpected(system_error(fmt::format("could not open {}", lock_path.string())));
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceOwner>();
      return std::unexpected(system_error(fmt::format("could not lock {}", lock_path.string())));
    }
    // Without a socket the copy still runs; later starts then say it did not answer.
    auto listener = listen_in(dir, dir_fd);
    std::optional<AppError> listen_error;
    if (!listener) listen_error = listener.error();
    return std::make_unique<LinuxOwner>(std::move(dir_fd), std::move(lock),
                                        listener ? std::move(*listener) : util::Fd(-1),
                                        std::move(listen_error));
  }

  ShowResult ask_to_show(const fs::path& dir, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    util::Fd dir_fd = open_folder(dir);
    if (dir_fd.get() < 0) return ShowResult::NoAnswer;
    const auto address = address_of(instance::socket_address(dir, dir_fd.get()));
    for (;;) {
      util::Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (peer.get() < 0) return ShowResult::NoAnswer;
      if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        if (!same_user(peer.get())) return ShowResult::NoAnswer;
        if (::send(peer.get(), instance::kShowRequest.data(), instance::kShowRequest.size(),
                   MSG_NOSIGNAL) != static_cast<ssize_t>(instance::kShowRequest.size()))
          return ShowResult::NoAnswer;
        return read_line(peer.get(), instance::kShownAnswer, deadline) ? ShowResult::Shown
                                                                       : ShowResult::NoAnswer;
      }
      // The copy that holds the lock may not listen yet (it took the lock a moment ago), and
      // a queue that is full empties: both are worth another try while time is left.
      const bool worth_retrying = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
      if (!worth_retrying || Clock::now() + kConnectRetry >= deadline) return ShowResult::NoAnswer;
      std::this_thread::sleep_for(kConnectRetry);
    }
  }
};

}  // namespace

std::unique_ptr<Instances> make_linux_instances() {
  return std::make_unique<LinuxInstances>();
}

}  // namespace platform

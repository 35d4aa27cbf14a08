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
#include <vector>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "util/fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a connected start may take to send its request. A start sends it as soon as it is
// connected; a peer that is still silent after this is not one.
constexpr auto kRequestLimit = std::chrono::seconds(1);
// How many connected starts wait for their request at most: each holds a descriptor of this
// process, which the database and the recordings need as well.
constexpr std::size_t kMostWaiting = 64;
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

// Reads what the non-blocking `socket` has sent so far into `received`, never past the one line
// it must send: where that leaves it against `expected`. A peer that closed or failed before
// the line is whole is refused.
instance::Line take_line(int socket, std::string& received, std::string_view expected) {
  for (;;) {
    const auto line = instance::match_line(received, expected);
    if (line != instance::Line::Incomplete) return line;
    char buffer[16];
    ssize_t got =
        ::recv(socket, buffer, std::min(sizeof buffer, expected.size() - received.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return instance::Line::Incomplete;
    if (got <= 0) return instance::Line::Refused;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

// Reads from the non-blocking `socket` until it has sent exactly `expected` or the deadline
// passes.
bool read_line(int socket, std::string_view expected, Clock::time_point deadline) {
  std::string received;
  for (;;) {
    switch (take_line(socket, received, expected)) {
      case instance::Line::Matched:
        return true;
      case instance::Line::Refused:
        return false;
      case instance::Line::Incomplete:
        break;
    }
    pollfd fds[1] = {{socket, POLLIN, 0}};
    int ready = ::poll(fds, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
  }
}

// Whether a process listens on the socket at `address`: a connection is taken, or the queue of
// those waiting to be is full. The connection made to find out is closed at once.
bool someone_listens(const std::string& address) {
  util::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return false;
  const auto to = address_of(address);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ||
         errno == EAGAIN;
}

class LinuxOwner final : public InstanceOwner {
 public:
  LinuxOwner(fs::path folder, util::Fd dir, util::Fd lock, util::Fd listener,
             std::optional<AppError> listen_error)
      : folder_(std::move(folder)),
        dir_(std::move(dir)),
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

  const fs::path& folder() const override { return folder_; }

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
  // A connected start whose request has not come in whole yet.
  struct Waiting {
    std::shared_ptr<util::Fd> peer;
    std::string received;
    Clock::time_point deadline;
  };

  // Serves every connected start at once, so that peers that send nothing, however many, keep
  // no other start waiting: each is dropped when its time is up, or, beyond kMostWaiting, to
  // make room for the next one.
  void answer_starts(const std::function<void(Answer)>& show) {
    // Oldest first; all are given the same time, so the first is also the first to run out.
    std::vector<Waiting> waiting;
    // Carries out a request that came in whole; drops a peer that sent anything else.
    const auto settle = [&show](Waiting& start) {
      const auto line = take_line(start.peer->get(), start.received, instance::kShowRequest);
      if (line == instance::Line::Incomplete) return false;
      if (line == instance::Line::Matched)
        show([peer = start.peer] {
          (void)::send(peer->get(), instance::kShownAnswer.data(), instance::kShownAnswer.size(),
                       MSG_NOSIGNAL);
        });
      return true;
    };
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = Clock::now();
      std::erase_if(waiting, [now](const Waiting& start) { return start.deadline <= now; });
      fds.assign({{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}});
      for (const auto& start : waiting) fds.push_back({start.peer->get(), POLLIN, 0});
      const int timeout =
          waiting.empty() ? -1 : std::max(remaining_ms(waiting.front().deadline), 1);
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;

      // The starts that sent something (or closed), before any new one is let in.
      for (std::size_t i = 0; i < waiting.size(); ++i)
        if (fds[i + 2].revents && settle(waiting[i])) waiting[i].peer.reset();
      std::erase_if(waiting, [](const Waiting& start) { return !start.peer; });

      if (!(fds[0].revents & POLLIN)) continue;
      // The starts waiting in the queue, as many at a time as may wait here, so that a stream of
      // new ones does not keep those above from being read; one whose request is there already
      // is served at once.
      for (std::size_t taken = 0; taken < kMostWaiting; ++taken) {
        int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
          // Out of descriptors: the waiting starts stay queued; try again in a moment rather
          // than spin.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          break;
        }
        Waiting start{std::make_shared<util::Fd>(accepted), {}, Clock::now() + kRequestLimit};
        if (!same_user(start.peer->get()) || settle(start)) continue;
        if (waiting.size() >= kMostWaiting) waiting.erase(waiting.begin());
        waiting.push_back(std::move(start));
      }
    }
  }

  const fs::path folder_;
  util::Fd dir_;
  util::Fd lock_;
  util::Fd listener_;
  util::Fd wake_;
  std::optional<AppError> listen_error_;
  std::mutex mutex_;  // guards released_ and thread_: release() may come from any thread
  bool released_ = false;
  std::thread thread_;
};

// Binds and listens on the folder's socket; the caller holds the lock. Nullopt when a process
// listens on it already: a copy that holds the folder on a file system that grants every lock,
// whose socket is left as it is.
Result<std::optional<util::Fd>> listen_in(const fs::path& dir, const util::Fd& dir_fd) {
  const std::string name(instance::kSocketName);
  const std::string address_name = instance::socket_address(dir, dir_fd.get());
  util::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(system_error("could not make a socket"));
  const auto address = address_of(address_name);
  // A socket in the way is one a copy left that ended without removing it, or a live copy's.
  // Asked again after a removal: another start may have bound its own in between.
  for (int attempt = 0;; ++attempt) {
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      break;
    if (errno != EADDRINUSE || attempt == 2)
      return std::unexpected(system_error(fmt::format("could not bind {}", (dir / name).string())));
    if (someone_listens(address_name)) return std::nullopt;
    ::unlinkat(dir_fd.get(), name.c_str(), 0);
  }
  // The folder is the user's alone already; the socket is too.
  ::fchmodat(dir_fd.get(), name.c_str(), 0600, 0);
  if (::listen(listener.get(), 16) != 0)
    return std::unexpected(
        system_error(fmt::format("could not listen on {}", (dir / name).string())));
  return std::optional<util::Fd>(std::move(listener));
}

class LinuxInstances final : public Instances {
 public:
  Result<std::unique_ptr<InstanceOwner>> claim(const fs::path& dir) override {
    util::Fd dir_fd = open_folder(dir);
    if (dir_fd.get() < 0)
      return std::unexpected(system_error(fmt::format("could not open {}", dir.string())));
    // Resolved once, here: a link in the folder's place that is changed later must not take
    // the database, the recordings or the socket of this copy somewhere else.
    auto folder = dirs::real_path(dir_fd);
    if (!folder)
      return std::unexpected(AppError::runtime(
          fmt::format("could not open {}: {}", dir.string(), folder.error().display())));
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
    auto listener = listen_in(*folder, dir_fd);
    if (listener && !*listener) return std::unique_ptr<InstanceOwner>();
    std::optional<AppError> listen_error;
    if (!listener) listen_error = listener.error();
    return std::make_unique<LinuxOwner>(std::move(*folder), std::move(dir_fd), std::move(lock),
                                        listener ? std::move(**listener) : util::Fd(-1),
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

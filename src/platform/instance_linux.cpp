#include "platform/instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "platform/instance_socket_linux.hpp"
#include "util/fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using instance::Clock;

// How long a connected start may take to send its request. A start sends it as soon as it is
// connected; a peer that is still silent after this is not one.
constexpr auto kRequestLimit = std::chrono::seconds(1);
// How many connected starts wait at most, for their request or, once it came in, for the window
// to show: each holds a descriptor of this process, which the database and the recordings need
// as well.
constexpr std::size_t kMostWaiting = 64;
// How often a start tries again to reach a copy that holds the lock but does not listen yet.
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
// How long the folder must stay unchanged before the socket is bound again or a file that was
// removed is told: `rm -rf` of the folder removes its entries one by one, and a socket bound
// again meanwhile would make its last step fail ("Directory not empty").
constexpr auto kSettle = std::chrono::seconds(1);

AppError system_error(const std::string& what) {
  return AppError::runtime(fmt::format("{}: {}", what, std::strerror(errno)));
}

// The folder as start-up uses it (through a link of the user's own to a folder of theirs, the
// data moved to another disk), held for the lock, the socket's address and its removal.
util::Fd open_folder(const fs::path& dir) {
  auto opened = dirs::open_folder(dir);
  return opened ? std::move(*opened) : util::Fd(-1);
}

// Watches the folder for the socket's name being removed, moved or replaced while the copy
// runs, so that it binds its socket again, and the folder itself being moved or removed;
// -1 where the system cannot watch it.
util::Fd watch_folder(int dir_fd) {
  util::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.get() < 0) return watch;
  if (::inotify_add_watch(watch.get(), fmt::format("/proc/self/fd/{}", dir_fd).c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                              IN_DELETE_SELF | IN_ONLYDIR) < 0)
    return util::Fd(-1);
  return watch;
}

// Starts whose request came in whole, waiting for the window to show. Shared with the answer,
// which runs on whatever thread carries the request out.
struct Asked {
  std::mutex mutex;                             // guards peers and showing
  std::deque<std::shared_ptr<util::Fd>> peers;  // oldest first, at most kMostWaiting
  bool showing = false;  // a show is under way; it answers every start in `peers` when done
};

class LinuxOwner final : public InstanceOwner {
 public:
  LinuxOwner(fs::path folder, util::Fd dir, util::Fd lock, instance::Bound bound,
             std::optional<AppError> listen_error)
      : folder_(std::move(folder)),
        dir_(std::move(dir)),
        lock_(std::move(lock)),
        bound_(std::move(bound)),
        watch_(watch_folder(dir_.get())),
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

  fs::path held() const override { return fmt::format("/proc/self/fd/{}", dir_.get()); }

  void when_lost(Lost lost) override {
    std::lock_guard guard(lost_mutex_);
    lost_ = std::move(lost);
  }

  void watch_file(const std::string& name) override {
    // By what it is, not by its name: the name alone may be taken by another file later.
    util::Fd file(::openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return;
    std::lock_guard guard(lost_mutex_);
    watched_.emplace_back(name, std::move(file));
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
    // Still holding the folder, so the socket removed is this process's own, never a
    // successor's; whatever was put in its place stays.
    if (instance::still_bound(dir_.get(), bound_))
      ::unlinkat(dir_.get(), std::string(instance::kSocketName).c_str(), 0);
    bound_.listener.close();
    lock_.close();
    // The last descriptor of the folder's open lock: closing it lets go.
    dir_.close();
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
  // make room for the next one. Starts whose request came in wait for the window, as many.
  void answer_starts(const std::function<void(Answer)>& show) {
    // Oldest first; all are given the same time, so the first is also the first to run out.
    std::vector<Waiting> waiting;
    const auto asked = std::make_shared<Asked>();
    // One show at a time carries out the requests that came in until it is done: a slow setup
    // piles up neither shows nor descriptors, the oldest start going beyond the bound.
    const auto carry_out = [&show, asked](std::shared_ptr<util::Fd> peer) {
      {
        std::lock_guard guard(asked->mutex);
        if (asked->peers.size() >= kMostWaiting) asked->peers.pop_front();
        asked->peers.push_back(std::move(peer));
        if (std::exchange(asked->showing, true)) return;
      }
      show([asked] {
        std::deque<std::shared_ptr<util::Fd>> answered;
        {
          std::lock_guard guard(asked->mutex);
          answered.swap(asked->peers);
          asked->showing = false;
        }
        for (const auto& peer : answered)
          (void)::send(peer->get(), instance::kShownAnswer.data(), instance::kShownAnswer.size(),
                       MSG_NOSIGNAL);
      });
    };
    // Carries out a request that came in whole; drops a peer that sent anything else.
    const auto settle = [&carry_out](Waiting& start) {
      const auto line =
          instance::take_line(start.peer->get(), start.received, instance::kShowRequest);
      if (line == instance::Line::Incomplete) return false;
      if (line == instance::Line::Matched) carry_out(start.peer);
      return true;
    };
    // The starts waiting in `listener`'s queue, as many at a time as may wait here, so that a
    // stream of new ones does not keep those already in from being read; one whose request is
    // there already is served at once.
    const auto let_in = [&](int listener) {
      for (std::size_t taken = 0; taken < kMostWaiting; ++taken) {
        int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
          // Out of descriptors: the waiting starts stay queued; try again in a moment rather
          // than spin.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return;
        }
        Waiting start{std::make_shared<util::Fd>(accepted), {}, Clock::now() + kRequestLimit};
        if (!instance::same_user(start.peer->get()) || settle(start)) continue;
        if (waiting.size() >= kMostWaiting) waiting.erase(waiting.begin());
        waiting.push_back(std::move(start));
      }
    };
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = Clock::now();
      std::erase_if(waiting, [now](const Waiting& start) { return start.deadline <= now; });
      fds.assign({{bound_.listener.get(), POLLIN, 0},
                  {wake_.get(), POLLIN, 0},
                  {watch_.get(), POLLIN, 0}});
      for (const auto& start : waiting) fds.push_back({start.peer->get(), POLLIN, 0});
      int timeout =
          waiting.empty() ? -1 : std::max(instance::remaining_ms(waiting.front().deadline), 1);
      if (settled_at_) {
        const int settle = std::max(instance::remaining_ms(*settled_at_), 1);
        timeout = timeout < 0 ? settle : std::min(timeout, settle);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;

      // The starts that sent something (or closed), before any new one is let in.
      for (std::size_t i = 0; i < waiting.size(); ++i)
        if (fds[i + 3].revents && settle(waiting[i])) waiting[i].peer.reset();
      std::erase_if(waiting, [](const Waiting& start) { return !start.peer; });

      if (fds[0].revents & POLLIN) let_in(bound_.listener.get());
      if (fds[2].revents & POLLIN) folder_changed();
      if (settled_at_ && Clock::now() >= *settled_at_) {
        settled_at_.reset();
        keep_the_socket(let_in);
      }
    }
  }

  // What became of the folder, or nothing while it is where it was claimed with every watched
  // file in it.
  std::optional<Loss> look() {
    struct stat there {};
    // Removed: the folder held has no name left.
    if (::fstat(dir_.get(), &there) == 0 && there.st_nlink == 0) return Loss{};
    auto now = dirs::real_path(dir_);
    if (!now) return Loss{};
    if (*now != folder_) return Loss{*now, std::nullopt};
    std::lock_guard guard(lost_mutex_);
    for (const auto& [name, file] : watched_)
      if (::fstat(file.get(), &there) == 0 && there.st_nlink == 0) return Loss{std::nullopt, name};
    return std::nullopt;
  }

  // Says once that the folder is lost.
  void report(Loss loss) {
    lost_reported_ = true;
    settled_at_.reset();
    Lost lost;
    {
      std::lock_guard guard(lost_mutex_);
      lost = lost_;
    }
    if (lost) lost(std::move(loss));
  }

  // Something in the folder, or the folder itself, changed. A folder moved or removed is said
  // at once; a file removed and a socket to bind again wait until the folder has settled, so
  // that a removal of the whole folder under way is neither undone nor told as one file's.
  void folder_changed() {
    alignas(inotify_event) char events[4096];
    while (::read(watch_.get(), events, sizeof events) > 0) {
    }
    if (lost_reported_) return;
    auto loss = look();
    if (loss && !loss->file) return report(std::move(*loss));
    if (loss || !instance::still_bound(dir_.get(), bound_)) settled_at_ = Clock::now() + kSettle;
  }

  // Whether the folder is still where it was claimed, whole; says once when it is not. A folder
  // moved or removed is never bound in again by its old name, where another folder may stand
  // by now, nor one whose database went with the rest of it.
  bool still_in_place() {
    if (lost_reported_) return false;
    auto loss = look();
    if (!loss) return true;
    report(std::move(*loss));
    return false;
  }

  // Once the folder has settled: binds the socket again when its name no longer leads to it
  // (removed, moved away, or something put in its place), so that later starts find this copy
  // there. The starts already queued on the old one are let in first. A bind that fails is
  // tried again after the folder's next change.
  template <typename LetIn>
  void keep_the_socket(const LetIn& let_in) {
    if (!still_in_place()) return;
    if (instance::still_bound(dir_.get(), bound_)) return;
    auto fresh = instance::bind_socket(folder_, dir_.get());
    if (!fresh || !*fresh) return;
    let_in(bound_.listener.get());
    bound_ = std::move(**fresh);
  }

  const fs::path folder_;
  util::Fd dir_;
  util::Fd lock_;
  instance::Bound bound_;  // replaced only on the serving thread, or once it has ended
  // Made with the claim, so that no change to the folder before serving goes unseen.
  util::Fd watch_;
  util::Fd wake_;
  std::optional<AppError> listen_error_;
  std::mutex mutex_;  // guards released_ and thread_: release() may come from any thread
  bool released_ = false;
  std::thread thread_;
  // Its own lock: release() holds the one above while it waits for the serving thread.
  std::mutex lost_mutex_;  // guards lost_ and watched_
  Lost lost_;
  std::vector<std::pair<std::string, util::Fd>> watched_;  // by name, each held as it was found
  bool lost_reported_ = false;                             // the serving thread's own
  // When the folder will have been still long enough to act on its last change; the serving
  // thread's own.
  std::optional<Clock::time_point> settled_at_;
};

// Locks the folder itself, through the descriptor the claim keeps: a file in it can be removed
// or made read-only while the copy runs, the folder the copy holds open cannot be taken from
// it. False when another process holds it.
Result<bool> lock_folder(int dir_fd, const fs::path& dir) {
  while (::flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(system_error(fmt::format("could not lock {}", dir.string())));
  }
  return true;
}

// Earlier versions of the program lock the file "instance.lock" instead: it is locked too, so
// that neither copy runs beside the other, and made when missing. Read-only: a lock needs no
// writing, and a lock file made read-only must stop no start. Nullopt when another process
// holds it. The folder's own lock is the one that counts, so a file that cannot be opened or
// locked (anything but a file in its place, a file system that locks only what is open for
// writing) is left at that: -1.
std::optional<util::Fd> lock_for_earlier_versions(int dir_fd) {
  util::Fd file(::openat(dir_fd, std::string(instance::kLockName).c_str(),
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
  if (file.get() < 0) return util::Fd(-1);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    return util::Fd(-1);
  }
  return file;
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
    auto locked = lock_folder(dir_fd.get(), dir);
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return std::unique_ptr<InstanceOwner>();
    auto lock = lock_for_earlier_versions(dir_fd.get());
    if (!lock) return std::unique_ptr<InstanceOwner>();
    // Without a socket the copy still runs; later starts then say it did not answer.
    auto bound = instance::bind_socket(*folder, dir_fd.get());
    if (bound && !*bound) return std::unique_ptr<InstanceOwner>();
    std::optional<AppError> listen_error;
    if (!bound) listen_error = bound.error();
    return std::make_unique<LinuxOwner>(std::move(*folder), std::move(dir_fd), std::move(*lock),
                                        bound ? std::move(**bound) : instance::Bound{},
                                        std::move(listen_error));
  }

  ShowResult ask_to_show(const fs::path& dir, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    util::Fd dir_fd = open_folder(dir);
    if (dir_fd.get() < 0) return ShowResult::NoAnswer;
    const auto address = instance::address_of(instance::socket_address(dir, dir_fd.get()));
    for (;;) {
      util::Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (peer.get() < 0) return ShowResult::NoAnswer;
      // Anything but a socket in its place is no copy's (the copy that holds the folder binds
      // its own there in a moment): connecting through a link would ask whatever it leads to.
      const bool there = instance::socket_there(dir_fd.get());
      if (there &&
          ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        if (!instance::same_user(peer.get())) return ShowResult::NoAnswer;
        if (::send(peer.get(), instance::kShowRequest.data(), instance::kShowRequest.size(),
                   MSG_NOSIGNAL) != static_cast<ssize_t>(instance::kShowRequest.size()))
          return ShowResult::NoAnswer;
        return instance::read_line(peer.get(), instance::kShownAnswer, deadline)
                   ? ShowResult::Shown
                   : ShowResult::NoAnswer;
      }
      // The copy that holds the lock may not listen yet (it took the lock a moment ago), and
      // a queue that is full empties: both are worth another try while time is left.
      const bool worth_retrying =
          !there || errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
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

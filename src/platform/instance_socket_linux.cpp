#include "platform/instance_socket_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform::instance {
namespace {

AppError system_error(const std::string& what) {
  return AppError::runtime(fmt::format("{}: {}", what, std::strerror(errno)));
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

}  // namespace

sockaddr_un address_of(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
  return address;
}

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

Line take_line(int socket, std::string& received, std::string_view expected) {
  for (;;) {
    const auto line = match_line(received, expected);
    if (line != Line::Incomplete) return line;
    char buffer[16];
    ssize_t got =
        ::recv(socket, buffer, std::min(sizeof buffer, expected.size() - received.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return Line::Incomplete;
    if (got <= 0) return Line::Refused;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

bool read_line(int socket, std::string_view expected, Clock::time_point deadline) {
  std::string received;
  for (;;) {
    switch (take_line(socket, received, expected)) {
      case Line::Matched:
        return true;
      case Line::Refused:
        return false;
      case Line::Incomplete:
        break;
    }
    pollfd fds[1] = {{socket, POLLIN, 0}};
    int ready = ::poll(fds, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
  }
}

bool socket_there(int dir_fd) {
  struct stat there {};
  return ::fstatat(dir_fd, std::string(kSocketName).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISSOCK(there.st_mode);
}

Result<std::optional<Bound>> bind_socket(const std::filesystem::path& dir, int dir_fd) {
  const std::string name(kSocketName);
  const std::string address_name = socket_address(dir, dir_fd);
  Bound bound;
  bound.listener = util::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (bound.listener.get() < 0) return std::unexpected(system_error("could not make a socket"));
  const auto address = address_of(address_name);
  // Asked again after a removal: another start may have bound its own in between.
  for (int attempt = 0;; ++attempt) {
    if (::bind(bound.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0)
      break;
    if (errno != EADDRINUSE || attempt == 2)
      return std::unexpected(system_error(fmt::format("could not bind {}", (dir / name).string())));
    // Only a socket is asked whether anyone listens: through a link the question would reach
    // whatever the link leads to, another folder's copy among them.
    if (socket_there(dir_fd) && someone_listens(address_name)) return std::nullopt;
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
  struct stat made {};
  if (::fstatat(dir_fd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    bound.device = made.st_dev;
    bound.inode = made.st_ino;
  }
  // The folder is the user's alone already; the socket is too.
  ::fchmodat(dir_fd, name.c_str(), 0600, 0);
  if (::listen(bound.listener.get(), 16) != 0)
    return std::unexpected(
        system_error(fmt::format("could not listen on {}", (dir / name).string())));
  return std::optional<Bound>(std::move(bound));
}

bool still_bound(int dir_fd, const Bound& bound) {
  struct stat there {};
  return bound.listener.get() >= 0 &&
         ::fstatat(dir_fd, std::string(kSocketName).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISSOCK(there.st_mode) && there.st_dev == bound.device && there.st_ino == bound.inode;
}

}  // namespace platform::instance

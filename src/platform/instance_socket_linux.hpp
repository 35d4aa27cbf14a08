// The socket of the one-copy claim on Linux: "instance.sock" in the data folder, bound by the
// copy that holds the folder, reached by later starts. Only a socket is ever connected to there:
// a link or a file in its place leads wherever it was made to, and is no copy's socket.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/instance.hpp"
#include "util/fd.hpp"

namespace platform::instance {

using Clock = std::chrono::steady_clock;

sockaddr_un address_of(const std::string& name);

// A peer of another user could only reach the socket through a folder opened up by hand; it
// is still not served, nor believed.
bool same_user(int socket);

int remaining_ms(Clock::time_point deadline);

// Reads what the non-blocking `socket` has sent so far into `received`, never past the one line
// it must send: where that leaves it against `expected`. A peer that closed or failed before
// the line is whole is refused.
Line take_line(int socket, std::string& received, std::string_view expected);

// Reads from the non-blocking `socket` until it has sent exactly `expected` or the deadline
// passes.
bool read_line(int socket, std::string_view expected, Clock::time_point deadline);

// Whether the socket's name in the folder `dir_fd` is a socket, looked at without following a
// link; false too when nothing is there.
bool socket_there(int dir_fd);

// The socket a copy listens on, and the file its bind made in the folder: the name is the
// copy's for as long as it leads to that very file.
struct Bound {
  util::Fd listener{-1};
  dev_t device = 0;
  ino_t inode = 0;
};

// Binds and listens on the socket of the folder `dir` (open as `dir_fd`); the caller holds the
// folder. What holds the name and is not a socket a process listens on (one a copy left that
// ended without removing it, a link, a file) is removed first. Nullopt when a process listens
// on it already: a copy that holds the folder on a file system that grants every lock, whose
// socket is left as it is.
Result<std::optional<Bound>> bind_socket(const std::filesystem::path& dir, int dir_fd);

// Whether the socket's name in the folder still leads to the file of `bound`.
bool still_bound(int dir_fd, const Bound& bound);

}  // namespace platform::instance

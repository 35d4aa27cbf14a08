// One running copy of the program per data folder. The first start claims the folder; a later
// start that finds it held asks the running copy to show its main window instead of running
// beside it on the same database, keys and tray. The Linux implementation (a lock on the folder,
// a private socket in it) is instance_linux.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace platform {

// The process that holds a data folder. No other process can claim the folder while it lives;
// the system lets go of it when the process ends, however it ends, so a crash leaves nothing
// stale behind.
class InstanceOwner {
 public:
  virtual ~InstanceOwner() = default;
  // Answers the requests of later starts: `show` runs on a thread of the owner's, and is given
  // the call that tells the starts their request was carried out; the requests that come in
  // until that call are carried out by it too. Starts that asked before this call wait for it.
  // Once only.
  using Answer = std::function<void()>;
  virtual Result<void> serve(std::function<void(Answer)> show) = 0;
  // Lets go of the folder at once, before the process ends: a successor it starts can claim it.
  // Later calls do nothing. Any thread but the one `show` runs on.
  virtual void release() = 0;
  // The folder claimed, by the path it had at the claim with any link resolved. A link in the
  // folder's place may be changed while the process runs; what it claimed stays where it was,
  // so everything the process opens in its data folder is opened here.
  virtual const std::filesystem::path& folder() const = 0;
  // The folder claimed, by the descriptor the claim holds ("/proc/self/fd/{n}"): a path that
  // leads to that very folder wherever it is moved, for the files this process opens in it.
  // Never one to show, log or hand to another program: see dirs::shown.
  virtual std::filesystem::path held() const = 0;
  // What became of the folder, when it is no longer where it was claimed.
  struct Loss {
    // Moved: where it is now. Unset: removed, or out of reach by any path.
    std::optional<std::filesystem::path> now;
    // The folder stayed, but this file of it (see watch_file) was removed or replaced.
    std::optional<std::string> file;
  };
  // Called once, on a thread of the owner's, when the folder is no longer where it was claimed,
  // or a file it cannot go on without was removed from it. Later starts then no longer find
  // this copy by the folder's name, and from then on nothing is made in the folder again, not
  // even the socket. Set before `serve`, which watches for it.
  using Lost = std::function<void(Loss loss)>;
  virtual void when_lost(Lost lost) = 0;
  // A file in the folder that the copy cannot go on without (its database), once it exists:
  // removed, or another put in its place, the folder counts as lost. Any thread.
  virtual void watch_file(const std::string& name) = 0;
};

enum class ShowResult { Shown, NoAnswer };

class Instances {
 public:
  virtual ~Instances() = default;
  // Claims `dir` (which exists) for this process: its owner, or nullptr when another process
  // holds it or, whatever the lock says, answers on its socket.
  virtual Result<std::unique_ptr<InstanceOwner>> claim(const std::filesystem::path& dir) = 0;
  // Asks the process that holds `dir` to show its main window and waits for its answer, at
  // most `limit` in all (a copy that is still starting answers once it can).
  virtual ShowResult ask_to_show(const std::filesystem::path& dir,
                                 std::chrono::milliseconds limit) = 0;
};

namespace instance {

// The files in the data folder.
inline constexpr std::string_view kLockName = "instance.lock";
inline constexpr std::string_view kSocketName = "instance.sock";

// The request a later start sends, and the running copy's answer once its window shows.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownAnswer = "shown\n";

// Where bytes read so far stand against the one line a peer must send.
enum class Line { Incomplete, Matched, Refused };
Line match_line(std::string_view received, std::string_view expected);

// The name to bind or connect the socket by: its own path when that fits a socket address
// (107 bytes and a NUL), else the same file reached through `dir_fd`, a descriptor of the
// folder held open, so a data folder deep in the tree still gets its socket.
std::string socket_address(const std::filesystem::path& dir, int dir_fd);

}  // namespace instance
}  // namespace platform

// The update service: the background task that checks every six hours and downloads while
// automatic updates are on, the page's check and install, the downloaded update kept in memory
// until the restart, and the restart itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "update/package.hpp"
#include "update/progress.hpp"
#include "update/updater.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/product.hpp"

namespace lib {
struct App;
}
namespace rt {
class Timer;
}

namespace update {

inline constexpr char kLogTarget[] = "quillowind_lib::update";

// What holds the one check-or-download turn.
struct InProgress {
  // The update being downloaded; none while checking.
  std::optional<Descriptor> update;
  // The page's install, which restarts the application once its download is in.
  bool install = false;
};

// What a check found: nothing newer, an update, or the failure the user is told.
using Found = Result<std::optional<Descriptor>>;

// What was found and what was downloaded. Shared by the task and the commands.
class Pending {
 public:
  // The one check or download that runs at a time, held by the task and by both commands for
  // the length of their request, so two downloads never run at once and a check never runs
  // during a download. Ends with its holder, which hands it to the next in line.
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : pending_(std::exchange(other.pending_, nullptr)),
          meanwhile_(std::move(other.meanwhile_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // The check found `update` and downloads it now.
    void downloading(const Descriptor& update);
    // What this turn's check found, for whoever waits for the turn.
    void checked(const Found& found);
    // What a check found that ended while this turn was waited for: the answer the waiter was
    // after, without a request of its own. None when nothing was waited for or no check ran.
    const std::optional<Found>& found_meanwhile() const { return meanwhile_; }

   private:
    friend class Pending;
    explicit Turn(Pending* pending) : pending_(pending) {}
    Pending* pending_;
    std::optional<Found> meanwhile_;
  };

  // Asked about the work under way each time it changes while a caller waits; true ends the
  // wait with that work instead of the turn.
  using Enough = std::function<bool(const InProgress&)>;
  // Given the turn, or the work under way that was enough.
  using Then = std::function<void(std::expected<Turn, InProgress>)>;

  // Takes the turn for `work` and hands it to `then`. While another holds it, returns at once
  // and keeps `then` in line: a wait holds no thread, so waits cannot take the workers a
  // dictation needs. `then` runs on the caller's thread when nothing was waited for, otherwise
  // on the thread whose change ended the wait, so it should hand its work on rather than do
  // it there.
  void begin(InProgress work, Enough enough, Then then);

  void set_available(std::optional<Descriptor> descriptor);
  std::optional<Descriptor> take_available();
  // Keeps the verified package and then its version.
  void set(Descriptor descriptor, std::string package);
  std::optional<std::string> version() const;
  std::optional<std::pair<Descriptor, std::string>> take_downloaded();

 private:
  struct Waiter {
    InProgress work;
    Enough enough;
    Then then;
    std::uint64_t checks_before;
  };
  // After the work under way changed or ended (with `lock` on work_mutex_): the turn goes to
  // the first in line, and those whom the work now under way serves stop waiting.
  void hand_on(std::unique_lock<std::mutex> lock);

  mutable std::mutex work_mutex_;  // guards work_, waiters_, checks_ and last_found_
  std::optional<InProgress> work_;
  std::deque<Waiter> waiters_;  // in the order they asked
  std::uint64_t checks_ = 0;    // how many checks have ended
  std::optional<Found> last_found_;
  mutable std::mutex available_mutex_;  // guards available_
  std::optional<Descriptor> available_;
  mutable std::mutex version_mutex_;  // guards version_
  std::optional<std::string> version_;
  mutable std::mutex downloaded_mutex_;  // guards downloaded_
  std::optional<std::pair<Descriptor, std::string>> downloaded_;
};

// The service's managed state: Pending, where it looks, and what start-up hands it.
struct Updater {
  Pending pending;
  // Read at each check, so the tests' overrides apply to a running application.
  std::function<Config()> config = config_from_build;
  // The service's own client. A package of up to kMaxPackageBytes may come over a slow link, so
  // no fixed whole-request limit: one on connecting, one on a link that stops, and a ceiling by
  // the package's size, so that a server trickling a byte now and then cannot hold the one turn
  // for ever. 16 KiB a second (128 kbit/s) is slower than any link a package is fetched over in
  // practice, and gives a 30 MB package half an hour; the five-minute floor covers a slow start
  // and a small package. Without an announced size the cap stands in (about 70 minutes).
  http::Options http{.user_agent = std::string(product::kUserAgent),
                     .connect_timeout = std::chrono::seconds(15),
                     .timeout = std::chrono::milliseconds::zero(),
                     .max_body_bytes = kMaxPackageBytes,
                     .stall_timeout = std::chrono::seconds(30),
                     .ceiling = http::Options::Ceiling{std::chrono::minutes(5), 16 * 1024}};
  // Where the installed copy lives; the program's path as the process started.
  package::Layout layout;
  // Starts the installed program again and ends this process. Any thread. Unset: nothing.
  std::function<void()> restart;
  // Whether a dictation or a microphone check holds the microphone. Unset: never.
  std::function<bool()> busy;
  // Offers the downloaded version in the tray's menu. Unset: nothing.
  std::function<void(const std::string& version)> add_tray_item;
  std::chrono::milliseconds period{21'600'000};
  std::chrono::milliseconds busy_poll{300};

  // One install and restart at a time: held across the installation of the downloaded package
  // and the restart after it, so that nothing restarts the application in the middle of an
  // install, and a caller that waited here for another's install and restart finds its own
  // restart done.
  std::mutex restart_mutex;
  // How many restarts have begun. Written under restart_mutex, read without it by a caller
  // that notes where it started.
  std::atomic<std::uint64_t> restarts{0};
};

// The task: a pass at once, then one every period. None in a development build.
std::shared_ptr<rt::Timer> start_task(lib::App& app);
// One pass of the task; returns at once, and `done`, when given, runs once the pass is over.
// With an update downloaded it only offers it in the tray again (the tray adds its item once),
// so the item follows the pending version whoever downloaded it. A pass that finds a check or
// download under way waits for it rather than leaving the work to the next period, and goes
// on from what a check found meanwhile.
void run_pass(lib::App& app, std::function<void()> done = nullptr);

// The page's check and install answer through `reply` once their work is over: they may wait
// for the work under way, and a wait holds no thread. The check and the download run on the
// runtime's pool for blocking work.
template <class T>
using Reply = std::function<void(Result<T>)>;

// {"state":"upToDate"} / {"state":"available","version":V} / {"state":"ready","version":V} /
// {"state":"development"}. A check under way is waited for and its result answered; while a
// download is under way, its version is available at once.
void check_update(lib::App& app, Reply<util::json::Json> reply);
// Downloads with progress (or takes the downloaded update), waits for a dictation to end, and
// restarts into the update; answers only a failure, or after the restart began. Waits for the
// task's check or download (whose update it then takes); while another install downloads,
// fails at once. Installs that meet after the download share one restart, after the install.
void install_update(lib::App& app, Reply<void> reply);
// The version waiting for a restart.
std::optional<std::string> pending_update(lib::App& app);
// Installs the downloaded package, if any, then restarts whatever happened. Does not return.
// An install and restart under way is waited for, and is this one.
void restart_to_update(lib::App& app);

// Logs the facility's failure and gives the text the user sees.
AppError user_error(const AppError& error);
// "quillowind://update-progress" to every window.
void emit_progress(lib::App& app, Percent percent);

}  // namespace update

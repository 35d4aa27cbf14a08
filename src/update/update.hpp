// The update service: the background task that checks every six hours and downloads while
// automatic updates are on, the page's check and install, the downloaded update kept in memory
// until the restart, and the restart itself.
#pragma once

#include <chrono>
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

// What a check or a download under way is doing.
struct InProgress {
  enum class Kind { Checking, Downloading };
  Kind kind = Kind::Checking;
  std::string version;  // the version being downloaded
};

// What was found and what was downloaded. Shared by the task and the commands.
class Pending {
 public:
  // The one check or download that runs at a time, held by the task and by both commands for
  // the length of their request. Two downloads never run at once and a check never runs during
  // a download; a second one is not queued behind the first on a worker, it is told at once what
  // is under way. Ends with its holder.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // The check found `version` and downloads it now.
    void downloading(std::string version);

   private:
    friend class Pending;
    explicit Turn(Pending* pending) : pending_(pending) {}
    Pending* pending_;
  };

  // The turn for `work`, or what holds it now.
  std::expected<Turn, InProgress> begin(InProgress work);

  void set_available(std::optional<Descriptor> descriptor);
  std::optional<Descriptor> take_available();
  // Keeps the verified package and then its version.
  void set(Descriptor descriptor, std::string package);
  std::optional<std::string> version() const;
  std::optional<std::pair<Descriptor, std::string>> take_downloaded();
  // The version of the update found by the last check, without taking it.
  std::optional<std::string> available_version() const;

 private:
  mutable std::mutex work_mutex_;  // guards work_
  std::optional<InProgress> work_;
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
};

// The task: a pass at once, then one every period. None in a development build.
std::shared_ptr<rt::Timer> start_task(lib::App& app);
// One pass of the task. With an update downloaded it only offers it in the tray again (the tray
// adds its item once), so the item follows the pending version whoever downloaded it. A pass
// that finds a check or download under way leaves it to that one.
void run_pass(lib::App& app);

// {"state":"upToDate"} / {"state":"available","version":V} / {"state":"ready","version":V} /
// {"state":"development"}. While another check or a download is under way, a failure that says
// so, at once.
Result<util::json::Json> check_update(lib::App& app);
// Downloads with progress (or takes the downloaded update), waits for a dictation to end, and
// restarts into the update; answers only a failure, at once when a check or download is already
// under way.
Result<void> install_update(lib::App& app);
// The version waiting for a restart.
std::optional<std::string> pending_update(lib::App& app);
// Installs the downloaded package, if any, then restarts whatever happened. Does not return.
void restart_to_update(lib::App& app);

// Logs the facility's failure and gives the text the user sees.
AppError user_error(const AppError& error);
// "quillowind://update-progress" to every window.
void emit_progress(lib::App& app, Percent percent);

}  // namespace update

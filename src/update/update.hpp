// The update service: the background task that checks every six hours and downloads while
// automatic updates are on, the page's check and install, the downloaded update kept in memory
// until the restart, and the restart itself.
#pragma once

#include <chrono>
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
#include "util/json.hpp"

namespace lib {
struct App;
}
namespace rt {
class Timer;
}

namespace update {

inline constexpr char kLogTarget[] = "quillowind_lib::update";

// What was found and what was downloaded. Shared by the task and the commands.
class Pending {
 public:
  // Held across a whole check or download, by the task and by both commands, so two downloads
  // never run at once and a check never runs during a download. Its holders run on the async
  // workers and block them only for the length of one request.
  std::mutex gate;

  void set_available(std::optional<Descriptor> descriptor);
  std::optional<Descriptor> take_available();
  // Keeps the verified package and then its version.
  void set(Descriptor descriptor, std::string package);
  std::optional<std::string> version() const;
  std::optional<std::pair<Descriptor, std::string>> take_downloaded();

 private:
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

// The task: a pass at once, then one every period.
std::shared_ptr<rt::Timer> start_task(lib::App& app);
// One pass of the task.
void run_pass(lib::App& app);

// {"state":"upToDate"} / {"state":"available","version":V} / {"state":"ready","version":V}.
Result<util::json::Json> check_update(lib::App& app);
// Downloads with progress (or takes the downloaded update), waits for a dictation to end, and
// restarts into the update; answers only a failure.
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

#include "update/update.hpp"

#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "rt/runtime.hpp"
#include "util/logger.hpp"

namespace update {
namespace {

auto log() {
  return logging::get(kLogTarget);
}

AppError message(std::string_view english, std::string_view chinese) {
  return AppError::message(std::string(lang::ui_is_chinese() ? chinese : english));
}

Updater& updater(lib::App& app) {
  return *app.update;
}

// The service's own client, with limits that suit a download rather than the application's
// shared one, which gives any request three minutes in all.
Result<http::Client> client(const Updater& self) {
  return http::Client::create(self.http);
}

// What a second install hears while the page's install downloads `version`.
AppError already_downloading(const std::string& version) {
  return AppError::message(lang::ui_is_chinese() ? fmt::format("正在下载 {}", version)
                                                 : fmt::format("Already downloading {}.", version));
}

std::string describe(const InProgress& work) {
  return work.update ? fmt::format("the download of {}", work.update->version)
                     : std::string("the check");
}

// Keeps the verified package and offers it in the tray, which holds its item while a version
// is pending.
void keep(Updater& self, Descriptor descriptor, std::string package) {
  const std::string version = descriptor.version;
  self.pending.set(std::move(descriptor), std::move(package));
  if (self.add_tray_item) self.add_tray_item(version);
}

// A failure to put the update in place, in the user's language; the reason itself is the
// low-level text, in English.
AppError install_error(const AppError& reason) {
  return AppError::message(fmt::format(
      "{}{}", lang::ui_is_chinese() ? "无法安装更新：" : "Could not install the update: ",
      reason.display()));
}

util::json::Json state_reply(std::string_view state, std::optional<std::string> version) {
  util::json::Json reply = util::json::Json::object();
  reply["state"] = std::string(state);
  if (version) reply["version"] = *version;
  return reply;
}

Result<void> install_downloaded(lib::App& app, const std::pair<Descriptor, std::string>& pair) {
  return package::install(updater(app).layout, pair.second);
}

}  // namespace

Pending::Turn::~Turn() {
  if (!pending_) return;
  {
    std::lock_guard lock(pending_->work_mutex_);
    pending_->work_.reset();
  }
  pending_->work_changed_.notify_all();
}

void Pending::Turn::downloading(const Descriptor& update) {
  {
    std::lock_guard lock(pending_->work_mutex_);
    pending_->work_->update = update;
  }
  pending_->work_changed_.notify_all();
}

void Pending::Turn::checked(const Found& found) {
  std::lock_guard lock(pending_->work_mutex_);
  pending_->last_found_ = found;
  ++pending_->checks_;
}

std::expected<Pending::Turn, InProgress> Pending::begin(
    InProgress work, const std::function<bool(const InProgress&)>& enough) {
  const auto done_waiting = [&] { return !work_ || (enough && enough(*work_)); };
  std::unique_lock lock(work_mutex_);
  const std::uint64_t checks_before = checks_;
  if (!done_waiting()) {
    const std::string holder = describe(*work_);
    lock.unlock();
    log()->debug("update: waiting for {} under way", holder);
    lock.lock();
  }
  work_changed_.wait(lock, done_waiting);
  if (work_) return std::unexpected(*work_);
  work_ = std::move(work);
  Turn turn(this);
  if (checks_ != checks_before) turn.meanwhile_ = last_found_;
  return turn;
}

void Pending::set_available(std::optional<Descriptor> descriptor) {
  std::lock_guard lock(available_mutex_);
  available_ = std::move(descriptor);
}

std::optional<Descriptor> Pending::take_available() {
  std::lock_guard lock(available_mutex_);
  return std::exchange(available_, std::nullopt);
}

void Pending::set(Descriptor descriptor, std::string package) {
  std::string version = descriptor.version;
  {
    std::lock_guard lock(downloaded_mutex_);
    downloaded_.emplace(std::move(descriptor), std::move(package));
  }
  std::lock_guard lock(version_mutex_);
  version_ = std::move(version);
}

std::optional<std::string> Pending::version() const {
  std::lock_guard lock(version_mutex_);
  return version_;
}

std::optional<std::pair<Descriptor, std::string>> Pending::take_downloaded() {
  std::lock_guard lock(downloaded_mutex_);
  return std::exchange(downloaded_, std::nullopt);
}

AppError user_error(const AppError& error) {
  log()->warn("update: {}", error.display());
  return message("Could not update. Check your connection and try again.",
                 "更新失败，请检查网络后重试");
}

void emit_progress(lib::App& app, Percent percent) {
  app.events.emit("quillowind://update-progress",
                  percent ? util::json::Json(*percent) : util::json::Json(nullptr));
}

namespace {

bool auto_update_off(lib::App& app) {
  auto settings = db::settings::load(app.state->db);
  return settings && !settings->auto_update;
}

// One request to the endpoint; a failure is logged and becomes the text the user is told.
Found check_now(const Updater& self, const Config& config) {
  auto http = client(self);
  if (!http) return std::unexpected(user_error(http.error()));
  auto found = check(config, *http);
  if (!found) return std::unexpected(user_error(found.error()));
  return found;
}

// What a check found, unless one that ended while the turn was waited for already says.
Found check_in_turn(const Updater& self, const Config& config, Pending::Turn& turn) {
  if (const auto& meanwhile = turn.found_meanwhile()) return *meanwhile;
  Found found = check_now(self, config);
  turn.checked(found);
  return found;
}

// A reply for the page: a found update is kept for install_update.
Result<util::json::Json> available(Updater& self, const Descriptor& update) {
  self.pending.set_available(update);
  return state_reply("available", update.version);
}

}  // namespace

void run_pass(lib::App& app) {
  Updater& self = updater(app);
  const auto offer_pending = [&self] {
    auto version = self.pending.version();
    if (version && self.add_tray_item) self.add_tray_item(*version);
    return version.has_value();
  };
  if (offer_pending()) return;
  const Config config = self.config();
  if (is_development(config)) return;
  // If it cannot be read, the setting's default: on.
  if (auto_update_off(app)) return;
  auto turn = self.pending.begin({});
  // Whatever held the turn may have downloaded an update, and the setting may have changed
  // while this pass waited.
  if (offer_pending() || auto_update_off(app)) return;

  const Found found = check_in_turn(self, config, *turn);
  if (!found) {
    log()->warn("update check: {}", found.error().display());
    return;
  }
  if (!*found) return;
  const Descriptor descriptor = **found;

  const auto fail = [](const AppError& error) {
    log()->warn("update check: {}", user_error(error).display());
  };
  auto http = client(self);
  if (!http) return fail(http.error());
  turn->downloading(descriptor);
  log()->info("downloading {}", descriptor.version);
  auto package = fetch(config, *http, descriptor, nullptr);
  if (!package) return fail(package.error());
  if (auto verified = verify(config, descriptor, *package); !verified)
    return fail(verified.error());

  self.pending.set(descriptor, std::move(*package));
  log()->info("{} ready; it runs after a restart", descriptor.version);
  if (self.add_tray_item) self.add_tray_item(descriptor.version);
  app.events.emit("quillowind://update-ready", util::json::Json(descriptor.version));
}

std::shared_ptr<rt::Timer> start_task(lib::App& app) {
  if (is_development(updater(app).config())) return nullptr;
  // The runtime counts each period from the end of the pass before, so a slow download never
  // overlaps the next pass.
  return app.rt.every(std::chrono::milliseconds::zero(), updater(app).period,
                      [&app] { run_pass(app); });
}

Result<util::json::Json> check_update(lib::App& app) {
  Updater& self = updater(app);
  if (auto version = self.pending.version()) return state_reply("ready", std::move(version));
  const Config config = self.config();
  if (is_development(config)) return state_reply("development", std::nullopt);
  // A check under way is waited for: it answers this one too. A download under way is not:
  // it may take many minutes, its version is the answer, and an install joins it.
  auto turn =
      self.pending.begin({}, [](const InProgress& work) { return work.update.has_value(); });
  if (!turn) return available(self, *turn.error().update);
  // What held the turn may have downloaded an update.
  if (auto version = self.pending.version()) return state_reply("ready", std::move(version));
  const Found found = check_in_turn(self, config, *turn);
  if (!found) return std::unexpected(found.error());
  if (!*found) return state_reply("upToDate", std::nullopt);
  return available(self, **found);
}

Result<void> install_update(lib::App& app) {
  Updater& self = updater(app);
  if (!self.pending.version()) {
    // The task's check or download is waited for: what it downloads is this install's update.
    // Another install's download is not: that one restarts the application when it is done,
    // and this one would only restart it a second time.
    auto turn = self.pending.begin({.install = true}, [](const InProgress& work) {
      return work.install && work.update.has_value();
    });
    if (!turn) return std::unexpected(already_downloading(turn.error().update->version));
    if (!self.pending.version()) {
      auto descriptor = self.pending.take_available();
      if (!descriptor)
        return std::unexpected(message("Check for updates again.", "请重新检查更新"));
      turn->downloading(*descriptor);
      // Refused before the download rather than after it: the package could never be put in
      // place, and the application keeps running as it is.
      if (auto writable = package::check_writable(self.layout); !writable) {
        log()->warn("update: {}", writable.error().display());
        return std::unexpected(install_error(writable.error()));
      }

      log()->info("downloading {}", descriptor->version);
      const Config config = self.config();
      auto http = client(self);
      if (!http) return std::unexpected(user_error(http.error()));
      Progress progress;
      auto package =
          fetch(config, *http, *descriptor,
                [&app, &progress](std::size_t chunk, std::optional<std::uint64_t> total) {
                  if (auto value = progress.on_chunk(chunk, total)) emit_progress(app, *value);
                });
      if (!package) return std::unexpected(user_error(package.error()));
      // The whole package is in: the page shows the last step while the signature is checked.
      emit_progress(app, 100);
      if (auto verified = verify(config, *descriptor, *package); !verified)
        return std::unexpected(user_error(verified.error()));
      log()->info("{} downloaded", descriptor->version);
      keep(self, std::move(*descriptor), std::move(*package));
    }
  }

  // A dictation in progress ends before the restart; no turn is held meanwhile.
  while (self.busy && self.busy()) std::this_thread::sleep_for(self.busy_poll);

  // Unlike the tray's item, the page waits for this answer: an update that cannot be put in
  // place is reported there, and the application keeps running with its downloaded update.
  if (auto downloaded = self.pending.take_downloaded()) {
    if (auto installed = install_downloaded(app, *downloaded); !installed) {
      log()->warn("update: could not start the installer: {}", installed.error().display());
      self.pending.set(std::move(downloaded->first), std::move(downloaded->second));
      return std::unexpected(install_error(installed.error()));
    }
  }
  if (self.restart) self.restart();
  return {};
}

std::optional<std::string> pending_update(lib::App& app) {
  return updater(app).pending.version();
}

void restart_to_update(lib::App& app) {
  Updater& self = updater(app);
  if (auto downloaded = self.pending.take_downloaded()) {
    if (auto installed = install_downloaded(app, *downloaded); !installed)
      log()->warn("update: could not start the installer: {}", installed.error().display());
  }
  if (self.restart) self.restart();
}

}  // namespace update

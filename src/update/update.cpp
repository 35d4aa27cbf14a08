#include "update/update.hpp"

#include <vector>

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
  std::unique_lock lock(pending_->work_mutex_);
  pending_->work_.reset();
  pending_->hand_on(std::move(lock));
}

void Pending::Turn::downloading(const Descriptor& update) {
  std::unique_lock lock(pending_->work_mutex_);
  pending_->work_->update = update;
  pending_->hand_on(std::move(lock));
}

void Pending::Turn::checked(const Found& found) {
  std::lock_guard lock(pending_->work_mutex_);
  pending_->last_found_ = found;
  ++pending_->checks_;
}

void Pending::begin(InProgress work, Enough enough, Then then) {
  std::unique_lock lock(work_mutex_);
  if (!work_) {
    work_ = std::move(work);
    lock.unlock();
    then(Turn(this));
    return;
  }
  if (enough && enough(*work_)) {
    InProgress under_way = *work_;
    lock.unlock();
    then(std::unexpected(std::move(under_way)));
    return;
  }
  const std::string holder = describe(*work_);
  waiters_.push_back({std::move(work), std::move(enough), std::move(then), checks_});
  lock.unlock();
  log()->debug("update: waiting for {} under way", holder);
}

void Pending::hand_on(std::unique_lock<std::mutex> lock) {
  std::vector<std::pair<Then, std::expected<Turn, InProgress>>> ready;
  // Room made first: a turn made here must not be dropped while the lock is held.
  ready.reserve(waiters_.size());
  if (!work_ && !waiters_.empty()) {
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    work_ = std::move(next.work);
    Turn turn(this);
    if (checks_ != next.checks_before) turn.meanwhile_ = last_found_;
    ready.emplace_back(std::move(next.then), std::move(turn));
  }
  if (work_) {
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
      if (waiter->enough && waiter->enough(*work_)) {
        ready.emplace_back(std::move(waiter->then), std::unexpected(*work_));
        waiter = waiters_.erase(waiter);
      } else {
        ++waiter;
      }
    }
  }
  // Outside the lock: a turn handed on and then dropped takes the lock again.
  lock.unlock();
  for (auto& [then, given] : ready) then(std::move(given));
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

using Granted = std::expected<Pending::Turn, InProgress>;

// Runs `then` with the turn for `work`, or with the work under way once `enough` accepts it,
// on the pool for blocking work: what it does with the turn waits on the network, and the
// async workers are for the dictation and the page.
void in_turn(lib::App& app, InProgress work, Pending::Enough enough,
             std::function<void(Granted)> then) {
  // What is granted is shared, so that a task the runtime drops unrun still lets the turn go.
  auto hand_over = [&app, then = std::move(then)](Granted granted) {
    auto given = std::make_shared<Granted>(std::move(granted));
    app.rt.spawn_blocking([then, given] { then(std::move(*given)); });
  };
  updater(app).pending.begin(std::move(work), std::move(enough), std::move(hand_over));
}

// Runs `then` once no dictation or microphone check holds the microphone: at once, or from the
// runtime's timer, which asks again every busy_poll, so that nothing sleeps meanwhile.
void when_idle(lib::App& app, std::function<void()> then) {
  Updater& self = updater(app);
  if (self.busy && self.busy()) {
    app.rt.after(self.busy_poll, [&app, then = std::move(then)] { when_idle(app, then); });
    return;
  }
  then();
}

// Runs `done` when the last copy goes, however the pass ended.
class PassOver {
 public:
  explicit PassOver(std::function<void()> done) : done_(std::move(done)) {}
  PassOver(const PassOver&) = delete;
  PassOver& operator=(const PassOver&) = delete;
  ~PassOver() {
    if (done_) done_();
  }

 private:
  std::function<void()> done_;
};

// The pass's check and download, with the turn.
void pass_in_turn(lib::App& app, const Config& config, Pending::Turn& turn) {
  Updater& self = updater(app);
  // Whatever held the turn may have downloaded an update, and the setting may have changed
  // while this pass waited.
  if (auto version = self.pending.version()) {
    if (self.add_tray_item) self.add_tray_item(*version);
    return;
  }
  if (auto_update_off(app)) return;

  const Found found = check_in_turn(self, config, turn);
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
  turn.downloading(descriptor);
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

// The check's answer, with the turn or with the download under way. The turn is let go on
// return, before the page hears the answer, so that a check the page sends next asks anew.
Result<util::json::Json> check_in(Updater& self, const Config& config, Granted granted) {
  Granted turn = std::move(granted);
  if (!turn) return available(self, *turn.error().update);
  // What held the turn may have downloaded an update.
  if (auto version = self.pending.version()) return state_reply("ready", std::move(version));
  const Found found = check_in_turn(self, config, *turn);
  if (!found) return std::unexpected(found.error());
  if (!*found) return state_reply("upToDate", std::nullopt);
  return available(self, **found);
}

// The install's download with progress, with the turn, which is let go on return; nothing to
// do when the update is downloaded already.
Result<void> download_in(lib::App& app, Granted granted) {
  Updater& self = updater(app);
  Granted turn = std::move(granted);
  if (!turn) return std::unexpected(already_downloading(turn.error().update->version));
  if (self.pending.version()) return {};
  auto descriptor = self.pending.take_available();
  if (!descriptor) return std::unexpected(message("Check for updates again.", "请重新检查更新"));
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
  auto package = fetch(config, *http, *descriptor,
                       [&app, &progress](std::size_t chunk, std::optional<std::uint64_t> total) {
                         if (auto value = progress.on_chunk(chunk, total))
                           emit_progress(app, *value);
                       });
  if (!package) return std::unexpected(user_error(package.error()));
  // The whole package is in: the page shows the last step while the signature is checked.
  emit_progress(app, 100);
  if (auto verified = verify(config, *descriptor, *package); !verified)
    return std::unexpected(user_error(verified.error()));
  log()->info("{} downloaded", descriptor->version);
  keep(self, std::move(*descriptor), std::move(*package));
  return {};
}

// Installs the downloaded package, if any, and restarts, unless a restart has begun since the
// caller asked (`asked`, the count of restarts then): that one was the caller's too. `strict`
// reports an install that failed instead of restarting into the old program, and keeps the
// package for another try.
Result<void> install_and_restart(lib::App& app, std::uint64_t asked, bool strict) {
  Updater& self = updater(app);
  std::lock_guard lock(self.restart_mutex);
  if (self.restarts.load() != asked) return {};
  if (auto downloaded = self.pending.take_downloaded()) {
    if (auto installed = install_downloaded(app, *downloaded); !installed) {
      log()->warn("update: could not start the installer: {}", installed.error().display());
      if (strict) {
        self.pending.set(std::move(downloaded->first), std::move(downloaded->second));
        return std::unexpected(install_error(installed.error()));
      }
    }
  }
  self.restarts.fetch_add(1);
  if (self.restart) self.restart();
  return {};
}

// The install's last steps: a dictation in progress ends first (no turn is held meanwhile),
// then the package is put in place and the application restarts.
void restart_when_idle(lib::App& app, std::uint64_t asked, Reply<void> reply) {
  when_idle(app, [&app, asked, reply = std::move(reply)] {
    // Unlike the tray's item, the page waits for this answer: an update that cannot be put in
    // place is reported there, and the application keeps running with its downloaded update.
    app.rt.spawn_blocking([&app, asked, reply] { reply(install_and_restart(app, asked, true)); });
  });
}

}  // namespace

void run_pass(lib::App& app, std::function<void()> done) {
  auto over = std::make_shared<PassOver>(std::move(done));
  Updater& self = updater(app);
  if (auto version = self.pending.version()) {
    if (self.add_tray_item) self.add_tray_item(*version);
    return;
  }
  const Config config = self.config();
  if (is_development(config)) return;
  // If it cannot be read, the setting's default: on.
  if (auto_update_off(app)) return;
  // `over` goes with the last copy of the pass's work, once it has run or was dropped.
  in_turn(app, {}, nullptr, [&app, config, over](Granted granted) {
    // Without `enough`, a wait ends only with the turn.
    if (granted) pass_in_turn(app, config, *granted);
  });
}

std::shared_ptr<rt::Timer> start_task(lib::App& app) {
  if (is_development(updater(app).config())) return nullptr;
  // A pass hands its check and download on and returns, so the runtime counts each period
  // from a pass's start. A pass still under way six hours later (a check and a download each
  // end within their limits, far sooner) would only put the next one in line for the turn.
  return app.rt.every(std::chrono::milliseconds::zero(), updater(app).period,
                      [&app] { run_pass(app); });
}

void check_update(lib::App& app, Reply<util::json::Json> reply) {
  Updater& self = updater(app);
  if (auto version = self.pending.version()) return reply(state_reply("ready", std::move(version)));
  const Config config = self.config();
  if (is_development(config)) return reply(state_reply("development", std::nullopt));
  // A check under way is waited for: it answers this one too. A download under way is not:
  // it may take many minutes, its version is the answer, and an install joins it.
  in_turn(
      app, {}, [](const InProgress& work) { return work.update.has_value(); },
      [&self, config, reply = std::move(reply)](Granted granted) {
        auto answer = check_in(self, config, std::move(granted));
        reply(std::move(answer));
      });
}

void install_update(lib::App& app, Reply<void> reply) {
  Updater& self = updater(app);
  // Any restart from now on takes the application into the update this install asks for.
  const std::uint64_t asked = self.restarts.load();
  if (self.pending.version()) return restart_when_idle(app, asked, std::move(reply));
  // The task's check or download is waited for: what it downloads is this install's update.
  // Another install's download is not: that one restarts the application when it is done,
  // and this one would only restart it a second time.
  in_turn(
      app, {.install = true},
      [](const InProgress& work) { return work.install && work.update.has_value(); },
      [&app, asked, reply = std::move(reply)](Granted granted) {
        auto downloaded = download_in(app, std::move(granted));
        if (!downloaded) return reply(std::unexpected(downloaded.error()));
        restart_when_idle(app, asked, reply);
      });
}

std::optional<std::string> pending_update(lib::App& app) {
  return updater(app).pending.version();
}

void restart_to_update(lib::App& app) {
  (void)install_and_restart(app, updater(app).restarts.load(), false);
}

}  // namespace update

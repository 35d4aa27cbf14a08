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

// What a second check or install hears while `work` is under way.
AppError under_way(const InProgress& work) {
  if (work.kind == InProgress::Kind::Checking)
    return message("Already checking for updates.", "正在检查更新");
  return AppError::message(lang::ui_is_chinese()
                               ? fmt::format("正在下载 {}", work.version)
                               : fmt::format("Already downloading {}.", work.version));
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
  std::lock_guard lock(pending_->work_mutex_);
  pending_->work_.reset();
}

void Pending::Turn::downloading(std::string version) {
  std::lock_guard lock(pending_->work_mutex_);
  pending_->work_ = InProgress{InProgress::Kind::Downloading, std::move(version)};
}

std::expected<Pending::Turn, InProgress> Pending::begin(InProgress work) {
  std::lock_guard lock(work_mutex_);
  if (work_) return std::unexpected(*work_);
  work_ = std::move(work);
  return Turn(this);
}

std::optional<std::string> Pending::available_version() const {
  std::lock_guard lock(available_mutex_);
  if (!available_) return std::nullopt;
  return available_->version;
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

void run_pass(lib::App& app) {
  Updater& self = updater(app);
  if (auto version = self.pending.version()) {
    if (self.add_tray_item) self.add_tray_item(*version);
    return;
  }
  const Config config = self.config();
  if (is_development(config)) return;
  if (auto settings = db::settings::load(app.state->db); settings && !settings->auto_update) return;
  auto turn = self.pending.begin({InProgress::Kind::Checking, {}});
  if (!turn) {
    log()->debug("update: {}; this pass leaves it to that", under_way(turn.error()).display());
    return;
  }
  // A download may have ended between the first look and the turn.
  if (self.pending.version()) return;

  const auto fail = [](const AppError& error) {
    log()->warn("update check: {}", user_error(error).display());
  };
  auto http = client(self);
  if (!http) return fail(http.error());
  auto found = check(config, *http);
  if (!found) return fail(found.error());
  if (!*found) return;
  const Descriptor descriptor = **found;

  turn->downloading(descriptor.version);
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
  auto turn = self.pending.begin({InProgress::Kind::Checking, {}});
  if (!turn) return std::unexpected(under_way(turn.error()));
  // A download may have ended between the first look and the turn.
  if (auto version = self.pending.version()) return state_reply("ready", std::move(version));
  auto http = client(self);
  if (!http) return std::unexpected(user_error(http.error()));
  auto found = check(config, *http);
  if (!found) return std::unexpected(user_error(found.error()));
  if (!*found) return state_reply("upToDate", std::nullopt);
  const std::string version = (*found)->version;
  self.pending.set_available(std::move(*found));
  return state_reply("available", version);
}

Result<void> install_update(lib::App& app) {
  Updater& self = updater(app);
  if (!self.pending.version()) {
    // Without a found update there is nothing to download, and the answer below comes at once.
    const auto offered = self.pending.available_version();
    auto turn = self.pending.begin(offered ? InProgress{InProgress::Kind::Downloading, *offered}
                                           : InProgress{InProgress::Kind::Checking, {}});
    if (!turn) return std::unexpected(under_way(turn.error()));
    if (!self.pending.version()) {
      auto descriptor = self.pending.take_available();
      if (!descriptor)
        return std::unexpected(message("Check for updates again.", "请重新检查更新"));
      turn->downloading(descriptor->version);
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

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

// The facility's client: the application's own, with its time-outs. The package's size cap is
// the download's own.
const http::Client& client(lib::App& app) {
  return app.state->http;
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
  if (auto settings = db::settings::load(app.state->db); settings && !settings->auto_update) return;
  std::unique_lock gate(self.pending.gate);
  if (self.pending.version()) return;

  const auto fail = [](const AppError& error) {
    log()->warn("update check: {}", user_error(error).display());
  };
  const Config config = self.config();
  auto found = check(config, client(app));
  if (!found) return fail(found.error());
  if (!*found) return;
  const Descriptor descriptor = **found;

  log()->info("downloading {}", descriptor.version);
  auto package = fetch(config, client(app), descriptor, nullptr);
  if (!package) return fail(package.error());
  if (auto verified = verify(config, descriptor, *package); !verified)
    return fail(verified.error());

  self.pending.set(descriptor, std::move(*package));
  log()->info("{} ready; it runs after a restart", descriptor.version);
  if (self.add_tray_item) self.add_tray_item(descriptor.version);
  app.events.emit("quillowind://update-ready", util::json::Json(descriptor.version));
}

std::shared_ptr<rt::Timer> start_task(lib::App& app) {
  // The runtime counts each period from the end of the pass before, so a slow download never
  // overlaps the next pass.
  return app.rt.every(std::chrono::milliseconds::zero(), updater(app).period,
                      [&app] { run_pass(app); });
}

Result<util::json::Json> check_update(lib::App& app) {
  Updater& self = updater(app);
  std::lock_guard gate(self.pending.gate);
  if (auto version = self.pending.version()) return state_reply("ready", std::move(version));
  auto found = check(self.config(), client(app));
  if (!found) return std::unexpected(user_error(found.error()));
  if (!*found) return state_reply("upToDate", std::nullopt);
  const std::string version = (*found)->version;
  self.pending.set_available(std::move(*found));
  return state_reply("available", version);
}

Result<void> install_update(lib::App& app) {
  Updater& self = updater(app);
  {
    std::lock_guard gate(self.pending.gate);
    if (!self.pending.version()) {
      auto descriptor = self.pending.take_available();
      if (!descriptor)
        return std::unexpected(message("Check for updates again.", "请重新检查更新"));
      // Refused before the download rather than after it: the package could never be put in
      // place, and the application keeps running as it is.
      if (auto writable = package::check_writable(self.layout); !writable) {
        log()->warn("update: {}", writable.error().display());
        return std::unexpected(install_error(writable.error()));
      }

      log()->info("downloading {}", descriptor->version);
      const Config config = self.config();
      Progress progress;
      auto package =
          fetch(config, client(app), *descriptor,
                [&app, &progress](std::size_t chunk, std::optional<std::uint64_t> total) {
                  if (auto value = progress.on_chunk(chunk, total)) emit_progress(app, *value);
                });
      if (!package) return std::unexpected(user_error(package.error()));
      // The whole package is in: the page shows the last step while the signature is checked.
      emit_progress(app, 100);
      if (auto verified = verify(config, *descriptor, *package); !verified)
        return std::unexpected(user_error(verified.error()));
      log()->info("{} downloaded", descriptor->version);
      self.pending.set(std::move(*descriptor), std::move(*package));
    }
  }

  // A dictation in progress ends before the restart; no lock is held meanwhile.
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

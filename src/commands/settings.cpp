#include "commands/settings.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "retention/retention.hpp"
#include "rt/main_thread.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "util/logger.hpp"
#include "windows/windows.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

auto log() {
  return logging::get("quillowind_lib::commands");
}

Result<Value> get_settings(App& app) {
  auto settings = db::settings::load(app.state->db);
  if (!settings) return std::unexpected(settings.error());
  return settings->to_value();
}

// Everything that holds a copy or a consequence of a setting, in the order that keeps each step
// working from the ones before it: the language first, so the tray and the title that follow
// (and this command's own failure text) come out in the new one.
Result<Value> save_settings(App& app, const Invocation& call) {
  auto value = Args(call).any("value");
  if (!value) return std::unexpected(value.error());
  auto settings = db::AppSettings::from_value(*value);
  if (!settings) return std::unexpected(Args(call).refused("value", settings.error().text()));

  {
    // The sweep deletes by this document's policies, so it runs while this document is the one
    // stored: a later save that shortened nothing must not find takes gone by an older policy.
    // The lock waits for no other thread (the sweep's announcement is only posted).
    std::lock_guard lock(settings_write_lock());
    if (auto stored = db::settings::save(app.state->db, *settings); !stored)
      return std::unexpected(stored.error());
    // Shortening a retention deletes at once; a failed sweep must not undo the save, and the
    // daily sweep tries again.
    if (auto swept = retention::sweep(app, *settings); !swept)
      log()->warn("retention: {}", swept.error().display());
  }

  lang::apply_language_setting(settings->language);
  tray::retext(app);
  (void)rt::run_on_main(app.rt.main(), [&app] { windows::set_main_title(app); });

  // Only a failure to load the settings again fails this; the rest stays applied.
  if (auto applied = shortcuts::apply(app); !applied) return std::unexpected(applied.error());

  app.events.emit("quillowind://data-changed", "settings");
  return settings->to_value();
}

}  // namespace

std::mutex& settings_write_lock() {
  static std::mutex lock;
  return lock;
}

void register_settings(lib::CommandTable& t) {
  t.add("get_settings", CommandKind::Async,
        [](App& app, const Invocation&) { return get_settings(app); });
  t.add("save_settings", CommandKind::Async,
        [](App& app, const Invocation& call) { return save_settings(app, call); });
}

}  // namespace commands

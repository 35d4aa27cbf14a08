#include "shortcuts/shortcuts.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/gate.hpp"
#include "db/settings.hpp"
#include "modifier_key/modifier_key.hpp"
#include "pipeline/pipeline.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"

namespace shortcuts {
namespace {

auto log() {
  return logging::get("quillowind_lib::shortcuts");
}

void report_handler_failure(const AppError& error) {
  log()->error("shortcut handler: {}", error.display());
}

// The main shortcut as a global shortcut: registered and put into `actions`, or logged and
// false.
bool register_main(lib::App& app, const std::string& text, ActionMap& actions) {
  auto accelerator = platform::parse_accelerator(text);
  if (!accelerator) {
    log()->warn("{} is not a valid shortcut: {}", text, accelerator.error().display());
    return false;
  }
  Result<void> registered =
      std::unexpected(AppError::runtime("there are no global shortcuts on this desktop"));
  if (app.desktop.shortcuts) registered = app.desktop.shortcuts->register_shortcut(*accelerator);
  if (!registered) {
    log()->warn("could not register {}: {}", text, registered.error().display());
    return false;
  }
  actions[accelerator->id()] = ShortcutAction::Main;
  return true;
}

// A log line alone leaves the user pressing a shortcut that does nothing: the main window's
// page shows which one did not take (null when none), and drops its notice on the next apply
// that puts one in place.
void tell_the_page(lib::App& app, const std::optional<std::string>& refused) {
  app.registry->set_refused(refused);
  app.events.emit_to("main", "quillowind://shortcut-refused",
                     refused ? nlohmann::ordered_json(*refused) : nlohmann::ordered_json());
}

void unregister_everything(lib::App& app) {
  if (app.desktop.shortcuts) (void)app.desktop.shortcuts->unregister_all();
}

// Every registered combination, the actions they stood for and the running dictation's cancel
// shortcut, gone. Under the registry's apply lock.
void drop_registrations(lib::App& app) {
  unregister_everything(app);
  app.registry->set_actions({});
  (void)app.registry->take_cancel();
}

// The single key's operations join the same lane as the main shortcut's, so a release never
// overtakes its press.
void start_single_key(lib::App& app) {
  modifier_key::start(app, app.registry->single_key(), [&app](Dictation op, FailureReport report) {
    app.registry->presses().post(
        app.rt, [&app, op, report = std::move(report)] { dictate(app, op, report); });
  });
}

}  // namespace

void let_go(lib::App& app) {
  if (!app.registry) return;
  auto& registry = *app.registry;
  std::lock_guard lock(registry.apply_lock());
  drop_registrations(app);
  registry.single_key().configure(modifier_key::ModifierKey::None, false);
}

modifier_key::ModifierKey single_key_of(std::string_view text) {
  return modifier_key::key_named(text);
}

Result<void> apply(lib::App& app) {
  if (!app.registry) return std::unexpected(AppError::runtime("the shortcut registry is missing"));
  auto& registry = *app.registry;
  std::lock_guard lock(registry.apply_lock());
  // A copy on its way out has let go of the keys for good.
  if (app.gate && app.gate->refusing_new()) return {};
  auto settings = db::settings::load(app.state->db);
  if (!settings) return std::unexpected(settings.error());

  unregister_everything(app);
  ActionMap actions;
  std::optional<std::string> refused;
  const auto key = single_key_of(settings->main_shortcut);
  const bool hold = settings->activation == "pushToTalk";
  registry.single_key().configure(key, hold);
  if (key != modifier_key::ModifierKey::None) {
    start_single_key(app);
  } else {
    std::string text(util::text::trim_unicode(settings->main_shortcut));
    if (!text.empty() && !register_main(app, text, actions)) refused = std::move(text);
  }
  registry.set_actions(std::move(actions));
  tell_the_page(app, refused);
  return {};
}

void suspend(lib::App& app) {
  if (!app.registry) return;
  auto& registry = *app.registry;
  std::lock_guard lock(registry.apply_lock());
  drop_registrations(app);
  registry.single_key().begin_capture();
  // Single modifier keys can be captured even when the main shortcut is an accelerator.
  start_single_key(app);
}

void on_shortcut(lib::App& app, std::uint32_t id, platform::ShortcutState state) {
  if (!app.registry) return;
  const auto action = app.registry->action_of(id);
  if (!action) return;
  if (*action == ShortcutAction::Cancel) {
    if (state == platform::ShortcutState::Pressed)
      app.rt.spawn([&app, state] { run_action(app, ShortcutAction::Cancel, state); });
    return;
  }
  // Press and release must reach the pipeline in the order they happened: a release that
  // overtook its press would stop nothing and leave the run recording.
  app.registry->presses().post(app.rt,
                               [&app, state] { run_action(app, ShortcutAction::Main, state); });
}

void run_action(lib::App& app, ShortcutAction action, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::Pressed;
  if (action == ShortcutAction::Cancel) {
    if (pressed) pipeline::cancel(app);
    return;
  }
  // Read afresh on every event, so a change of mode counts from the next key on.
  auto settings = db::settings::load(app.state->db);
  if (!settings) {
    report_handler_failure(settings.error());
    return;
  }
  if (settings->activation == "pushToTalk")
    dictate(app, pressed ? Dictation::Start : Dictation::Finish, report_handler_failure);
  else if (pressed)
    dictate(app, Dictation::Toggle, report_handler_failure);
}

void dictate(lib::App& app, Dictation op, FailureReport report) {
  if (op == Dictation::Toggle)
    op = app.state->meter->capturing.load() ? Dictation::Finish : Dictation::Start;
  if (op == Dictation::Start) {
    if (auto started = pipeline::start(app); !started) report(started.error());
    return;
  }
  app.rt.spawn([&app, report = std::move(report)] {
    if (auto finished = pipeline::finish(app); !finished) report(finished.error());
  });
}

}  // namespace shortcuts

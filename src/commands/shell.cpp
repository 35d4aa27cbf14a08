#include "commands/shell.hpp"

#include <chrono>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "app/gate.hpp"
#include "commands/invocation.hpp"
#include "lang/lang.hpp"
#include "util/product.hpp"
#include "windows/windows.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

// A synchronous command that always answers the same JSON value.
lib::CommandFn constant(Json value) {
  return [value = std::move(value)](App&, const Invocation&) -> Result<Value> { return value; };
}

}  // namespace

void register_shell(lib::CommandTable& t) {
  t.add("current_status", CommandKind::Sync, [](App& app, const Invocation&) -> Result<Value> {
    auto status = app.state->current_status();
    auto reply = state::to_json(status);
    // A page that loads during a recording (after its process died) times it from the
    // recording's start, which only the back end knows. The status events need no such key:
    // the page that hears "recording" hears it as the recording starts.
    if (status.stage == state::Stage::Recording && app.gate)
      if (auto started = app.gate->recording_started())
        reply["elapsedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - *started)
                                 .count();
    // A page that loads again after its process died shows the result it missed meanwhile.
    if (auto result = app.state->last_result()) reply["result"] = *result;
    return Json(std::move(reply));
  });
  t.add("system_language", CommandKind::Sync,
        [](App&, const Invocation&) -> Result<Value> { return Json(lang::system_language()); });
  t.add("app_version", CommandKind::Sync, constant(std::string(product::kVersion)));
  t.add("show_main_window", CommandKind::Sync, [](App& app, const Invocation&) -> Result<Value> {
    windows::show_main(app);
    return Json(nullptr);
  });
  t.add("hide_main_window", CommandKind::Sync, [](App& app, const Invocation&) -> Result<Value> {
    if (app.shell.has_window("main")) (void)app.shell.hide("main");
    return Json(nullptr);
  });
  // Permissions that exist on other desktops only: answered as granted.
  t.add("input_monitoring_missing", CommandKind::Sync, constant(false));
  t.add("request_input_monitoring", CommandKind::Sync, constant(true));
  t.add("globe_key_taken", CommandKind::Sync, constant(false));
  t.add("open_keyboard_settings", CommandKind::Sync, constant(nullptr));
}

}  // namespace commands

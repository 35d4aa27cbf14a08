#include "commands/shell.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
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
    return Json(state::to_json(app.state->current_status()));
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

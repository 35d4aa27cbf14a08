#include "commands/update.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/invocation.hpp"
#include "update/update.hpp"

namespace commands {

using lib::App;
using lib::CommandKind;

void register_update(lib::CommandTable& t) {
  t.add("check_update", CommandKind::Async, [](App& app, const Invocation&) -> Result<Value> {
    auto reply = update::check_update(app);
    if (!reply) return std::unexpected(reply.error());
    return Json(std::move(*reply));
  });
  // Answers only a failure: on success the application restarts into the update.
  t.add("install_update", CommandKind::Async, [](App& app, const Invocation&) -> Result<Value> {
    if (auto installed = update::install_update(app); !installed)
      return std::unexpected(installed.error());
    return Json(nullptr);
  });
  t.add("pending_update", CommandKind::Sync, [](App& app, const Invocation&) -> Result<Value> {
    auto version = update::pending_update(app);
    return version ? Json(*version) : Json(nullptr);
  });
  t.add("restart_to_update", CommandKind::Sync, [](App& app, const Invocation&) -> Result<Value> {
    update::restart_to_update(app);
    return Json(nullptr);
  });
}

}  // namespace commands

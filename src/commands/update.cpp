#include "commands/update.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/invocation.hpp"
#include "update/update.hpp"

namespace commands {

using lib::App;
using lib::CommandKind;

void register_update(lib::CommandTable& t) {
  // Both answer once their work is over, from the thread that ends it: a check or an install
  // that waits for the one under way holds no worker meanwhile.
  t.add("check_update", CommandKind::Async, [](App& app, const Invocation& call) -> Result<Value> {
    update::check_update(app, [reply = call.reply](Result<Json> checked) {
      if (!checked) return rt::answer(*reply, std::unexpected(checked.error()));
      rt::answer(*reply, Json(std::move(*checked)));
    });
    return rt::Deferred{};
  });
  // Answers only a failure, or null once the restart into the update has begun.
  t.add("install_update", CommandKind::Async,
        [](App& app, const Invocation& call) -> Result<Value> {
          update::install_update(app, [reply = call.reply](Result<void> installed) {
            if (!installed) return rt::answer(*reply, std::unexpected(installed.error()));
            rt::answer(*reply, Json(nullptr));
          });
          return rt::Deferred{};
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

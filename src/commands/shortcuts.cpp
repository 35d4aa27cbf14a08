#include "commands/shortcuts.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "platform/keys.hpp"
#include "rt/main_thread.hpp"
#include "shortcuts/shortcuts.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

// The longest the permission check waits for the main thread.
constexpr std::chrono::seconds kMainWait{5};

// Whether a key sender can be started: made and dropped again on the main thread, from a
// blocking task so that neither an async worker nor the main thread waits long. A main thread
// that does not answer in time counts as "no". The error is the blocking task's own failure.
Result<bool> can_send_keys(App& app) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  app.rt.spawn_blocking([&app, answer] {
    try {
      auto made = rt::run_on_main(
          app.rt.main(),
          [&app] {
            if (!app.desktop.make_key_sender) return false;
            return app.desktop.make_key_sender().has_value();
          },
          std::chrono::milliseconds(kMainWait));
      answer->set_value(made.value_or(false));
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return std::unexpected(AppError::runtime(e.what()));
  } catch (...) {
    return std::unexpected(AppError::runtime("the task ended without an answer"));
  }
}

}  // namespace

void register_shortcuts(lib::CommandTable& t) {
  t.add("suspend_shortcuts", CommandKind::Async, [](App& app, const Invocation&) -> Result<Value> {
    shortcuts::suspend(app);
    return Json(nullptr);
  });
  t.add("resume_shortcuts", CommandKind::Async, [](App& app, const Invocation&) -> Result<Value> {
    if (auto applied = shortcuts::apply(app); !applied) return std::unexpected(applied.error());
    return Json(nullptr);
  });
  t.add("single_key_from_window", CommandKind::Sync,
        [](App& app, const Invocation& call) -> Result<Value> {
          Args args(call);
          auto code = args.text("code");
          if (!code) return std::unexpected(code.error());
          auto down = args.boolean("down");
          if (!down) return std::unexpected(down.error());
          if (app.registry) app.registry->single_key().on_window_key(*code, *down);
          return Json(nullptr);
        });
  // This desktop asks no permission for synthesized keys: both only prove that the key sender
  // starts, and differ only in how a failed check is answered.
  t.add("request_accessibility", CommandKind::Async,
        [](App& app, const Invocation&) -> Result<Value> {
          auto granted = can_send_keys(app);
          if (!granted)
            return std::unexpected(AppError::message(
                fmt::format("could not ask for permission: {}", granted.error().display())));
          return Json(*granted);
        });
  t.add("accessibility_granted", CommandKind::Async,
        [](App& app, const Invocation&) -> Result<Value> {
          return Json(can_send_keys(app).value_or(false));
        });
}

}  // namespace commands

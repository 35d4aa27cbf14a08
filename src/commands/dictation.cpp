/*
 * Registers the four dictation commands as Async handlers. Each calls the pipeline and answers
 * null on success, or passes on the pipeline's error.
 */
#include "commands/dictation.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/invocation.hpp"
#include "pipeline/pipeline.hpp"

namespace commands {
namespace {

Result<Value> null_or_error(Result<void> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json(nullptr);
}

}  // namespace

void register_dictation(lib::CommandTable& t) {
  using lib::CommandKind;
  t.add("start_dictation", CommandKind::Async,
        [](lib::App& app, const Invocation&) { return null_or_error(pipeline::start(app)); });
  t.add("stop_dictation", CommandKind::Async,
        [](lib::App& app, const Invocation&) { return null_or_error(pipeline::finish(app)); });
  t.add("toggle_dictation", CommandKind::Async,
        [](lib::App& app, const Invocation&) { return null_or_error(pipeline::toggle(app)); });
  t.add("cancel_dictation", CommandKind::Async, [](lib::App& app, const Invocation&) {
    pipeline::cancel(app);
    // pipeline::cancel returns nothing; the empty braces make a successful Result<void>, so cancel
    // always answers null.
    return null_or_error({});
  });
}

}  // namespace commands

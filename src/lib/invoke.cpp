/*
 * Builds the table of the page's commands and dispatches each call by name. A synchronous command
 * answers on the spot. An asynchronous one is moved into a worker task, together with a mark that
 * counts it as under way until it has answered, so that a quit can wait for it.
 */
#include "lib/invoke.hpp"

#include <memory>

#include "app/app.hpp"
#include "commands/account.hpp"
#include "commands/audio.hpp"
#include "commands/dictation.hpp"
#include "commands/folders.hpp"
#include "commands/mic_check.hpp"
#include "commands/providers.hpp"
#include "commands/settings.hpp"
#include "commands/share.hpp"
#include "commands/shell.hpp"
#include "commands/shortcuts.hpp"
#include "commands/takes.hpp"
#include "commands/update.hpp"
#include "commands/usage.hpp"
#include "lib/quit.hpp"

namespace lib {

CommandTable build_command_table() {
  CommandTable table;
  commands::register_shell(table);
  commands::register_audio(table);
  commands::register_mic_check(table);
  commands::register_dictation(table);
  commands::register_shortcuts(table);
  commands::register_settings(table);
  commands::register_providers(table);
  commands::register_takes(table);
  commands::register_account(table);
  commands::register_folders(table);
  commands::register_usage(table);
  commands::register_share(table);
  commands::register_update(table);
  return table;
}

bool invoke_handler(App& app, rt::Invocation&& call) {
  const Command* command = app.commands.find(call.name);
  if (!command) return false;
  if (command->kind == CommandKind::Sync) {
    // This runs on the main thread, so the event loop waits until the command has answered.
    rt::answer(*call.reply, command->run(app, call));
    return true;
  }
  // Counted from here, so that a quit that comes before a worker takes the command up still
  // waits for it.
  auto mark = app.under_way ? std::make_shared<CommandsUnderWay::Mark>(*app.under_way) : nullptr;
  // The call moves into the task along with its reply. The mark dies with the task after it
  // answers, which lowers the count; when there is no counter it is null and nothing is counted.
  // command points into app.commands, which must outlive the task.
  app.rt.spawn([&app, command, call = std::move(call), mark = std::move(mark)] {
    rt::answer(*call.reply, command->run(app, call));
  });
  return true;
}

}  // namespace lib

#include "lib/invoke.hpp"

#include <stdexcept>

#include "commands/audio.hpp"
#include "commands/dictation.hpp"
#include "commands/providers.hpp"
#include "commands/settings.hpp"
#include "commands/shortcuts.hpp"
#include "commands/takes.hpp"
#include "commands/shell.hpp"
#include "lib/app.hpp"

namespace lib {

void CommandTable::add(std::string name, CommandKind kind, CommandFn run) {
  auto [_, inserted] = commands_.emplace(std::move(name), Command{kind, std::move(run)});
  if (!inserted) throw std::logic_error("a command was registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

CommandTable build_command_table() {
  CommandTable table;
  commands::register_shell(table);
  commands::register_audio(table);
  commands::register_dictation(table);
  commands::register_shortcuts(table);
  commands::register_settings(table);
  commands::register_providers(table);
  commands::register_takes(table);
  return table;
}

bool invoke_handler(App& app, commands::Invocation&& call) {
  const Command* command = app.commands.find(call.name);
  if (!command) return false;
  if (command->kind == CommandKind::Sync) {
    commands::answer(*call.reply, command->run(app, call));
    return true;
  }
  app.rt.spawn([&app, command, call = std::move(call)] {
    commands::answer(*call.reply, command->run(app, call));
  });
  return true;
}

}  // namespace lib

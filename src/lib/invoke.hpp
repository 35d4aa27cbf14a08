// The command dispatcher: routes the page's calls by exact, case-sensitive name. Synchronous
// commands run on the main thread inside the dispatcher; asynchronous ones run as tasks on
// the async workers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/invocation.hpp"

namespace lib {

struct App;

enum class CommandKind { Sync, Async };

using CommandFn = std::function<Result<commands::Value>(App&, const commands::Invocation&)>;

struct Command {
  CommandKind kind;
  CommandFn run;
};

class CommandTable {
 public:
  // Each subsystem adds its own commands; a name may be added once.
  void add(std::string name, CommandKind kind, CommandFn run);
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command the application answers today.
CommandTable build_command_table();

// Handles one call; false when no command has that name (the shell then answers
// "Command {name} not found"). Main thread.
bool invoke_handler(App& app, commands::Invocation&& call);

}  // namespace lib

// The command dispatcher: routes the page's calls by exact, case-sensitive name. Synchronous
// commands run on the main thread inside the dispatcher; asynchronous ones run as tasks on
// the async workers.
#pragma once

#include "app/command_table.hpp"
#include "rt/invocation.hpp"

namespace lib {

// Every command the application answers today.
CommandTable build_command_table();

// Handles one call; false when no command has that name (the shell then answers
// "Command {name} not found"). Main thread.
bool invoke_handler(App& app, rt::Invocation&& call);

}  // namespace lib

// The application as commands and tasks see it: the shell, the runtime, the event bus and the
// managed states.
#pragma once

#include <memory>

#include "platform/shell.hpp"
#include "rt/events.hpp"
#include "rt/runtime.hpp"
#include "state/state.hpp"

namespace lib {

class CommandTable;

struct App {
  platform::Shell& shell;
  rt::Runtime& rt;
  rt::Events& events;
  const CommandTable& commands;
  // Built by the setup step; every command and task runs after it.
  std::unique_ptr<state::AppState> state;
};

}  // namespace lib

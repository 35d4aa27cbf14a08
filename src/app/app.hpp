// The application as commands and tasks see it: the shell, the runtime, the event bus and the
// managed states.
#pragma once

#include <functional>
#include <memory>

#include "app/pipeline_hooks.hpp"
#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "rt/events.hpp"
#include "rt/runtime.hpp"
#include "state/state.hpp"

namespace mic_check {
class Checks;
}
namespace pipeline {
class RunGate;
}
namespace shortcuts {
class Registry;
}
namespace tray {
struct TrayHandles;
}
namespace update {
struct Updater;
}

namespace lib {

class CommandTable;
class CommandsUnderWay;

struct App {
  platform::Shell& shell;
  rt::Runtime& rt;
  rt::Events& events;
  const CommandTable& commands;
  // Built by the setup step; every command and task runs after it.
  std::unique_ptr<state::AppState> state;
  // The facilities the dictation reaches beyond the windows; unset ones are simply not used.
  platform::Desktop desktop{};
  // The dictation's replaceable steps and durations (tests shorten and fake them).
  pipeline::Hooks pipeline{};
  // Managed states of the activation keys and the tray; built at start-up.
  std::shared_ptr<shortcuts::Registry> registry{};
  std::shared_ptr<tray::TrayHandles> tray{};
  // The update service's state: what was found and downloaded, and its reach into the tray,
  // the microphone and the process; built at start-up.
  std::shared_ptr<update::Updater> update{};
  // Who holds the microphone and where the dictation run stands; built with the state.
  std::shared_ptr<pipeline::RunGate> gate{};
  // The running microphone check, if any; built with the state.
  std::shared_ptr<mic_check::Checks> mic_check{};
  // The asynchronous commands that have not answered yet, which a quit lets end; built at
  // start-up, before any command can come.
  std::shared_ptr<CommandsUnderWay> under_way{};
  // Ends the program the way the tray's Quit does, keeping a dictation under way; set at
  // start-up. Main thread.
  std::function<void()> request_quit{};

  // The quit every way out takes (the tray's Quit, a signal, a lost data folder): the one
  // above, or before start-up has set it, the shell's own. Main thread.
  void quit() {
    if (request_quit)
      request_quit();
    else
      shell.quit(0);
  }
};

}  // namespace lib

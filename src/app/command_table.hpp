// The table of the page's commands: each subsystem adds its own, and the dispatcher in lib
// looks them up by exact, case-sensitive name. Synchronous commands run on the main thread;
// asynchronous ones run as tasks on the async workers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "rt/invocation.hpp"

namespace lib {

struct App;

enum class CommandKind { Sync, Async };

using CommandFn = std::function<Result<rt::Value>(App&, const rt::Invocation&)>;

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

}  // namespace lib

/*
 * Stores commands by name, refusing a second registration of the same name, and finds them by a
 * string_view without building a string.
 */
#include "app/command_table.hpp"

#include <stdexcept>
#include <utility>

namespace lib {

void CommandTable::add(std::string name, CommandKind kind, CommandFn run) {
  auto [_, inserted] = commands_.emplace(std::move(name), Command{kind, std::move(run)});
  if (!inserted) throw std::logic_error("a command was registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  // The pointer stays valid after later adds, since map insertions never move existing nodes.
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace lib

/*
 * Stores commands by name, handing out pointers that stay valid because map nodes never move.
 */
#include "apps/desktop/core/commands/command_table.h"

#include <stdexcept>

namespace sonvella {

void CommandTable::add(CommandSpec spec) {
  // Copied because the next line moves `spec`.
  auto name = spec.name;
  if (!commands_.emplace(name, std::move(spec)).second)
    throw std::logic_error("command added twice: " + name);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  const auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

}  // namespace sonvella

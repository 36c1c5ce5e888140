// The vocabulary of the bridge: every named command with its form and handler.
#pragma once
#include <string_view>
#include <map>
#include <string>

#include "apps/desktop/core/commands/command.h"

namespace sonvella {

// Built once at start-up and read-only afterwards, so lookups need no lock.
class CommandTable {
 public:
  // Adds a command; a second command of the same name is a programming error (throws).
  void add(CommandSpec spec);
  // Exact, case-sensitive lookup: "Stop" and "stop " are unknown.
  const CommandSpec* find(std::string_view name) const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

}  // namespace sonvella

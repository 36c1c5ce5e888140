// The command dispatcher: finds a call's command by its exact name, runs it in its form
// (main loop thread, or the task runtime) and answers every accepted call exactly once.
#pragma once
#include <functional>

#include "apps/desktop/core/commands/command_table.h"

namespace sonvella {

class App;

using CommandResponder = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  Dispatcher(App& app, const CommandTable& table) : app_(app), table_(table) {}

  // Answers false for an unknown name (the responder is then never called; the bridge refuses the
  // call with "Command {} not found"). Otherwise `respond` is called exactly once: on the main loop
  // thread for sync and inline commands, on a task thread for task commands. Any thread may call this.
  bool invoke_handler(CommandCall call, CommandResponder respond);

 private:
  App& app_;
  const CommandTable& table_;
};

// The bridge's refusal of an unknown name.
std::string command_not_found_text(std::string_view name);

}  // namespace sonvella

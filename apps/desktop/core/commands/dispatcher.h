// The command dispatcher: finds a call's command by its exact name, runs it in its form
// (main loop thread, or the task runtime) and answers every accepted call exactly once.
#pragma once
#include <functional>
#include <optional>

#include "apps/desktop/core/commands/command_table.h"

namespace sonvella {

class App;

using CommandResponder = std::function<void(CommandResult)>;
// Checks a call before it runs: the refusal text for a call that may not run, else none.
using CommandGate = std::function<std::optional<std::string>(const CommandCall&)>;

class Dispatcher {
 public:
  Dispatcher(App& app, const CommandTable& table, CommandGate gate = {})
      : app_(app), table_(table), gate_(std::move(gate)) {}

  // The refusal text when the gate refuses the call, else none; any thread. The two calls below
  // apply it too, answering a refused call with its text.
  std::optional<std::string> refusal(const CommandCall& call) const;

  // Answers false for an unknown name (the responder is then never called; the bridge refuses the
  // call with "Command {} not found"). Otherwise `respond` is called exactly once: on the main loop
  // thread for sync and inline commands, on a task thread for task commands. Any thread may call this.
  bool invoke_handler(CommandCall call, CommandResponder respond);

  // For a caller that waits for the answer on a thread of its own (the origin's request threads):
  // a task command runs right on that thread, off the main loop as its form asks, sparing two
  // hand-offs between threads per call; a sync or inline command runs on the main loop thread as
  // above. The call is read where it is, never copied or moved: the caller keeps it (a raw body's
  // buffer for the next body). Answers none for an unknown name; "Sonvella is closing." when the
  // loop ended with the command still queued (it never runs then). Any thread may call this.
  std::optional<CommandResult> invoke_and_wait(const CommandCall& call);

 private:
  App& app_;
  const CommandTable& table_;
  CommandGate gate_;
};

// The bridge's refusal of an unknown name.
std::string command_not_found_text(std::string_view name);

}  // namespace sonvella

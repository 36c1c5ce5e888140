// What a named command of the page is to this program: the bridge's call, reply and form with a
// handler that runs on the application handle.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/command_call.h"

namespace sonvella {

class App;

using CommandHandler = std::function<CommandResult(App&, const CommandCall&)>;

struct CommandSpec {
  std::string name;
  CommandForm form;
  CommandHandler run;
};

// Text of "The library isn't ready" and other shared command sentences.
inline constexpr std::string_view library_not_ready_text = "The library isn't ready";

}  // namespace sonvella

#include "apps/desktop/core/commands/test_commands.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"

namespace sonvella {
namespace {

// Emits {event, payload} to the page, then answers null.
CommandResult test_emit(App& app, const CommandCall& call) {
  auto event = read_command_arg<std::string>(call, "event");
  if (!event) return std::unexpected(event.error());
  auto payload = read_optional_command_arg<nlohmann::json>(call, "payload");
  if (!payload) return std::unexpected(payload.error());
  app.emit(*event, payload->value_or(nullptr));
  return {};
}

// Answers the raw bytes it was sent, reversed, so that a test sees they really went both ways.
CommandResult test_echo_bytes(App&, const CommandCall& call) {
  const auto* bytes = std::get_if<Bytes>(&call.payload);
  if (!bytes) return std::unexpected(std::string("Send bytes to this command."));
  return Bytes(bytes->rbegin(), bytes->rend());
}

}  // namespace

void add_test_commands(CommandTable& table) {
  table.add({"test_emit", CommandForm::sync, test_emit});
  table.add({"test_echo_bytes", CommandForm::task, test_echo_bytes});
}

}  // namespace sonvella

#include "apps/desktop/shell_commands.h"

#include "apps/desktop/commands/command_table.h"
#include "apps/desktop/service_address.h"
#include "apps/desktop/version.h"

namespace sonvella {
namespace {

// DesktopInfo keeps its member order, so it is built as an ordered record.
CommandResult desktop_info(App& app, const CommandCall&) {
  const std::string server = server_base_url(app);
  nlohmann::ordered_json info;
  info["server"] = server;
  info["ownServer"] = server != normalize_server_url(builtin_server_url);
  // Sign-in and own servers arrive with the service connection; until then nobody is signed in.
  info["signedIn"] = false;
  info["own"] = nullptr;
  info["version"] = app_version;
  info["platform"] = "linux";
  return info;
}

CommandResult audio_outputs(App&, const CommandCall&) { return nlohmann::json::array(); }

CommandResult audio_output_set(App&, const CommandCall& call) {
  if (auto id = read_command_arg<Unsigned32>(call, "id"); !id) return std::unexpected(id.error());
  return std::unexpected(std::string("Not on this computer"));
}

}  // namespace

void add_shell_commands(CommandTable& table) {
  table.add({"desktop_info", CommandForm::sync, desktop_info});
  table.add({"audio_outputs", CommandForm::sync, audio_outputs});
  table.add({"audio_output_set", CommandForm::inline_body, audio_output_set});
}

}  // namespace sonvella

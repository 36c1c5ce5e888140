#include "apps/desktop/service/proxy/service_commands.h"

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/service/own/own_connection.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"
#include "common/version.h"

namespace sonvella {
namespace {

// DesktopInfo keeps its member order, so it is built as an ordered record.
CommandResult desktop_info(App& app, const CommandCall&) {
  const std::string server = server_base_url(app);
  nlohmann::ordered_json info;
  info["server"] = server;
  info["ownServer"] = server != normalize_server_url(builtin_server_url);
  info["signedIn"] = load_session(app).has_value();
  const auto own = own_server_in_use(app) ? read_desktop_settings(app).own : std::nullopt;
  info["own"] = own ? write_own_server(*own) : nlohmann::ordered_json(nullptr);
  info["version"] = app_version;
  info["platform"] = "linux";
  return info;
}

CommandResult set_server_command(App& app, const CommandCall& call) {
  auto server = read_optional_command_arg<std::string>(call, "server");
  if (!server) return std::unexpected(server.error());
  auto now = set_server(app, credential_store(app), *server);
  if (!now) return std::unexpected(now.error());
  return nlohmann::ordered_json(*now);
}

}  // namespace

void add_service_commands(CommandTable& table) {
  table.add({"set_server", CommandForm::sync, set_server_command});
  table.add({"desktop_info", CommandForm::sync, desktop_info});
}

}  // namespace sonvella

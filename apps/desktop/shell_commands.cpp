/*
 * Connects the command names that the page calls to the functions that do the work. A handler that
 * takes arguments reads them first and returns a bad one as error text before anything is changed;
 * results go back as JSON, or as an empty result when there is nothing to tell. The handlers keep
 * no state of their own: they reach settings, session and updater through App. add_shell_commands
 * enters them in the table.
 */
#include "apps/desktop/shell_commands.h"

#include "apps/desktop/autoplay.h"
#include "apps/desktop/commands/command_table.h"
#include "apps/desktop/desktop_settings.h"
#include "apps/desktop/own/own_connection.h"
#include "apps/desktop/service_address.h"
#include "apps/desktop/session.h"
#include "apps/desktop/settings.h"
#include "apps/desktop/updater.h"
#include "apps/desktop/version.h"

namespace sonvella {
namespace {

// DesktopInfo keeps its member order, so it is built as an ordered record.
CommandResult desktop_info(App& app, const CommandCall&) {
  const std::string server = server_base_url(app);
  nlohmann::ordered_json info;
  info["server"] = server;
  // The built-in address is normalized before the comparison, since its raw text could differ from
  // the address in use by spelling alone.
  info["ownServer"] = server != normalize_server_url(builtin_server_url);
  info["signedIn"] = load_session(app).has_value();
  // The stored own-server record is read only while that server is in use; otherwise the page gets
  // null, even if a record exists.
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

CommandResult set_cd_autoplay_command(App& app, const CommandCall& call) {
  auto on = read_command_arg<bool>(call, "on");
  if (!on) return std::unexpected(on.error());
  if (auto done = set_cd_autoplay(app, autoplay_places(app), autoplay_program_path(), *on); !done)
    return std::unexpected(done.error());
  return {};
}

CommandResult cd_autoplay_command(App& app, const CommandCall&) {
  const auto on = cd_autoplay(autoplay_places(app), autoplay_program_path());
  // The test asks whether there is an answer, not whether AutoPlay is on: a known "off" goes out
  // as false, and only an unknown state becomes null.
  return on ? nlohmann::ordered_json(*on) : nlohmann::ordered_json(nullptr);
}

CommandResult get_settings(App& app, const CommandCall&) { return settings_to_json(load_settings(app)); }

// The page owns the preferences; the account, the earlier AutoPlay choice and the learned offsets
// belong to other parts of the program and stay as stored, whatever the page sends for them.
CommandResult save_settings(App& app, const CommandCall& call) {
  auto value = read_command_arg<nlohmann::json>(call, "settings");
  if (!value) return std::unexpected(value.error());
  // The page's value is parsed in full before update_settings is called, so a malformed one leaves
  // the stored settings untouched.
  auto from_page = settings_from_json(*value, nullptr);
  if (!from_page) return std::unexpected(invalid_args_text(call, "settings", from_page.error()));
  // The merge starts from the page's settings and moves the four fields it doesn't own back in
  // from `stored`. A new field of that kind must be added to this list, or a save from the page
  // replaces it with whatever settings_from_json produced.
  auto written = update_settings(app, [&from_page](Settings& stored) {
    Settings next = *from_page;
    next.offsets = std::move(stored.offsets);
    next.offset_seen = std::move(stored.offset_seen);
    next.account = std::move(stored.account);
    next.autoplay_before = std::move(stored.autoplay_before);
    stored = std::move(next);
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

CommandResult check_for_updates(App& app, const CommandCall&) {
  // Success here means only that the check was started; its outcome reaches the user later through
  // the updater's own report.
  program_updater(app).check_for_updates();
  return {};
}

CommandResult audio_outputs(App&, const CommandCall&) { return nlohmann::json::array(); }

CommandResult audio_output_set(App&, const CommandCall& call) {
  // The argument is checked although it isn't used, so a malformed call gets the argument error
  // rather than the general refusal.
  if (auto id = read_command_arg<Unsigned32>(call, "id"); !id) return std::unexpected(id.error());
  return std::unexpected(std::string("Not on this computer"));
}

}  // namespace

void add_shell_commands(CommandTable& table) {
  table.add({"set_server", CommandForm::sync, set_server_command});
  table.add({"desktop_info", CommandForm::sync, desktop_info});
  table.add({"set_cd_autoplay", CommandForm::sync, set_cd_autoplay_command});
  table.add({"cd_autoplay", CommandForm::sync, cd_autoplay_command});
  table.add({"audio_outputs", CommandForm::sync, audio_outputs});
  table.add({"audio_output_set", CommandForm::inline_body, audio_output_set});
  table.add({"get_settings", CommandForm::sync, get_settings});
  table.add({"save_settings", CommandForm::sync, save_settings});
  table.add({"check_for_updates", CommandForm::inline_body, check_for_updates});
}

}  // namespace sonvella

#include "apps/desktop/shell/shell_commands.h"

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "apps/desktop/shell/autoplay.h"
#include "apps/desktop/shell/page_settings.h"
#include "apps/desktop/shell/settings.h"
#include "apps/desktop/shell/updater.h"
#include "common/file_failure.h"

namespace sonvella {
namespace {

CommandResult set_cd_autoplay_command(App& app, const CommandCall& call) {
  auto on = read_command_arg<bool>(call, "on");
  if (!on) return std::unexpected(on.error());
  if (auto done = set_cd_autoplay(app, autoplay_places(app), autoplay_program_path(), *on); !done)
    return std::unexpected(done.error());
  return {};
}

CommandResult cd_autoplay_command(App& app, const CommandCall&) {
  const auto on = cd_autoplay(autoplay_places(app), autoplay_program_path());
  return on ? nlohmann::ordered_json(*on) : nlohmann::ordered_json(nullptr);
}

CommandResult get_settings(App& app, const CommandCall&) { return settings_to_json(load_settings(app)); }

// The page owns the preferences; the account, the earlier AutoPlay choice and the learned offsets
// belong to other parts of the program and stay as stored, whatever the page sends for them.
CommandResult save_settings(App& app, const CommandCall& call) {
  auto value = read_command_arg<nlohmann::json>(call, "settings");
  if (!value) return std::unexpected(value.error());
  auto from_page = settings_from_json(*value, nullptr);
  if (!from_page) return std::unexpected(invalid_args_text(call, "settings", from_page.error()));
  auto written = update_settings(app, [&from_page](Settings& stored) {
    Settings next = *from_page;
    next.offsets = std::move(stored.offsets);
    next.offset_seen = std::move(stored.offset_seen);
    next.account = std::move(stored.account);
    next.autoplay_before = std::move(stored.autoplay_before);
    stored = std::move(next);
  });
  if (!written)
    return std::unexpected(mendable_file_failure(written.error(), "Couldn't save your settings",
                                                 settings_path(app).parent_path().string())
                               .value_or(written.error()));
  return {};
}

CommandResult page_settings(App& app, const CommandCall&) { return nlohmann::json(load_page_settings(app)); }

// Only the keys a page changed are written, so a page that missed another's change can't undo it;
// the other open pages hear the change and take it over (the last one written wins).
CommandResult change_page_settings_command(App& app, const CommandCall& call) {
  auto value = read_command_arg<nlohmann::json>(call, "changes");
  if (!value) return std::unexpected(value.error());
  auto changes = page_setting_changes_from_json(*value);
  if (!changes) return std::unexpected(invalid_args_text(call, "changes", changes.error()));
  if (changes->empty()) return {};
  if (auto written = change_page_settings(app, *changes); !written)
    return std::unexpected(mendable_file_failure(written.error(), "Couldn't keep this setting",
                                                 page_settings_path(app).parent_path().string())
                               .value_or(written.error()));
  nlohmann::ordered_json payload{{"changes", *value}};
  // The page's id for itself, so that it can pass over its own changes.
  if (const auto page = read_command_arg<std::string>(call, "page")) payload["page"] = *page;
  app.events().emit("page-settings-changed", std::move(payload));
  return {};
}
// The program's files kept aside since the page last asked, each answered once.
CommandResult kept_aside_files(App& app, const CommandCall&) { return take_kept_aside_files(app); }

CommandResult check_for_updates(App& app, const CommandCall&) {
  program_updater(app).check_for_updates();
  return {};
}

CommandResult audio_outputs(App&, const CommandCall&) { return nlohmann::json::array(); }

CommandResult audio_output_set(App&, const CommandCall& call) {
  if (auto id = read_command_arg<Unsigned32>(call, "id"); !id) return std::unexpected(id.error());
  return std::unexpected(std::string("Not on this computer"));
}

}  // namespace

void add_shell_commands(CommandTable& table) {
  table.add({"set_cd_autoplay", CommandForm::sync, set_cd_autoplay_command});
  table.add({"cd_autoplay", CommandForm::sync, cd_autoplay_command});
  table.add({"audio_outputs", CommandForm::sync, audio_outputs});
  table.add({"audio_output_set", CommandForm::inline_body, audio_output_set});
  table.add({"get_settings", CommandForm::sync, get_settings});
  table.add({"save_settings", CommandForm::sync, save_settings});
  table.add({"page_settings", CommandForm::task, page_settings});
  table.add({"change_page_settings", CommandForm::task, change_page_settings_command});
  table.add({"kept_aside_files", CommandForm::sync, kept_aside_files});
  table.add({"check_for_updates", CommandForm::inline_body, check_for_updates});
}

}  // namespace sonvella

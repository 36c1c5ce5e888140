/*
 * Connects the ripper's commands to the running desktop program. The host class passes each
 * request on to the application handle or to the settings and session functions, turning program
 * settings into the ripper's own record on the way. Registration wraps each ripper command so that
 * a call builds a host on the handle it was given. The host keeps no state but that reference, so
 * settings are loaded again for each request.
 */
#include "apps/desktop/program_ripper.h"

#include <utility>

#include "apps/desktop/service/session.h"
#include "apps/desktop/shell/settings.h"
#include "apps/ripper/commands/app_state.h"
#include "apps/ripper/commands/ripper_commands.h"

namespace sonvella {
namespace {

ripper::RipSettings rip_settings_of(const Settings& settings) {
  return {.folder = settings.folder,
          .eject_when_done = settings.eject_when_done,
          .add_to_sonvella = settings.add_to_sonvella,
          .format = settings.format,
          .mp3_quality = settings.quality.mp3,
          .aac_kbps = settings.quality.aac_kbps,
          .read_speed = settings.read_speed,
          .read_offsets = {.offsets = settings.offsets, .offset_seen = settings.offset_seen}};
}

}  // namespace

void ProgramRipperHost::emit(std::string name, nlohmann::ordered_json payload) {
  app_.emit(std::move(name), std::move(payload));
}

void ProgramRipperHost::emit_written(std::string name, std::string written) {
  app_.emit_written(std::move(name), std::move(written));
}

ripper::RipSettings ProgramRipperHost::rip_settings() { return rip_settings_of(load_settings(app_)); }

// Edits just the read offsets inside a full settings update and answers with the settings as
// written, so the caller needs no second load. A failed write gives the error text.
std::expected<ripper::RipSettings, std::string> ProgramRipperHost::update_read_offsets(
    const std::function<void(ripper::ReadOffsets&)>& change) {
  auto written = update_settings(app_, [&](Settings& latest) {
    // The two lists are moved out for `change` and must be moved back below; otherwise the
    // settings would be written with emptied lists.
    ripper::ReadOffsets read_offsets{.offsets = std::move(latest.offsets), .offset_seen = std::move(latest.offset_seen)};
    change(read_offsets);
    latest.offsets = std::move(read_offsets.offsets);
    latest.offset_seen = std::move(read_offsets.offset_seen);
  });
  if (!written) return std::unexpected(written.error());
  return rip_settings_of(*written);
}

std::optional<AccountInfo> ProgramRipperHost::stored_account() { return load_settings(app_).account; }

// The namespace is spelled out because the member of the same name hides the free function inside
// the class.
std::optional<Session> ProgramRipperHost::signed_in_account() { return sonvella::signed_in_account(app_); }

std::expected<std::optional<AccountInfo>, std::string> ProgramRipperHost::refresh_sign_in(const Session& asked,
                                                                                         const Session& refreshed) {
  return sonvella::refresh_sign_in(app_, asked, refreshed);
}

void ProgramRipperHost::forget_account_if_current(const Session& asked) {
  sonvella::forget_account_if_current(app_, asked);
}

std::shared_ptr<ripper::AppState> ProgramRipperHost::ripper_state() { return app_.state<ripper::AppState>(); }

bool ProgramRipperHost::start_thread(std::function<void(std::stop_token)> body) {
  return app_.threads().start(std::move(body));
}

void manage_ripper_state(App& app) { app.manage(std::make_shared<ripper::AppState>()); }

void add_ripper_commands_to(CommandTable& table, FolderUploadHooks upload_hooks) {
  // `add` holds `table` by reference, so it must not be called once the table is gone.
  const ripper::AddRipperCommand add = [&table](ripper::RipperCommand command) {
    table.add({std::move(command.name), command.form,
               [run = std::move(command.run)](App& app, const CommandCall& call) {
                 return run(std::make_shared<ProgramRipperHost>(app), call);
               }});
  };
  // The hooks are used twice, so only the second use may move them.
  ripper::add_ripper_commands(add, upload_hooks);
  add_folder_upload_commands(add, std::move(upload_hooks));
}

}  // namespace sonvella

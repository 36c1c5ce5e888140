// The desktop program as the ripper's host: its events, settings.json, sign-in and managed states
// behind the ripper's interface, and the ripper's commands in the program's table. The one place
// the desktop program includes from the ripper.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/ripper/commands/folder_upload.h"
#include "apps/ripper/commands/ripper_host.h"

namespace sonvella {

// Holds the application handle by reference: the handle outlives every command, and every thread a
// command starts is one of the handle's, joined before it goes. Thread-safe as the handle, settings.json and the session are.
class ProgramRipperHost final : public ripper::RipperHost {
 public:
  explicit ProgramRipperHost(App& app) : app_(app) {}

  void emit(std::string name, nlohmann::ordered_json payload) override;
  void emit_written(std::string name, std::string written) override;
  ripper::RipSettings rip_settings() override;
  std::expected<ripper::RipSettings, std::string> update_read_offsets(
      const std::function<void(ripper::ReadOffsets&)>& change) override;
  std::optional<AccountInfo> stored_account() override;
  std::optional<Session> signed_in_account() override;
  std::expected<std::optional<AccountInfo>, std::string> refresh_sign_in(const Session& asked,
                                                                      const Session& refreshed) override;
  void forget_account_if_current(const Session& asked) override;
  std::shared_ptr<ripper::AppState> ripper_state() override;
  bool start_thread(std::function<void(std::stop_token)> body) override;

 private:
  App& app_;
};

// Keeps the ripper's state for the program's whole run; before any ripper command is called.
void manage_ripper_state(App& app);

// Adds the ripper's commands to `table`, each run with a host on the application handle of its
// call; `upload_hooks` go to the upload of a ripped folder.
void add_ripper_commands_to(CommandTable& table, FolderUploadHooks upload_hooks);

}  // namespace sonvella

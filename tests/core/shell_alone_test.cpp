// The core and the shell stand on their own: this program links only those two libraries (and what
// they link), keeps settings through the shell's own commands, and needs nothing of the service
// connection or the library. A dependency pointing the wrong way fails it at link time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/shell/settings.h"
#include "apps/desktop/shell/shell_commands.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace sonvella {
namespace {

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

TEST(ShellAlone, SavesAndReadsSettingsThroughItsOwnCommands) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-core-XXXXXX").string();
  const std::filesystem::path data = ::mkdtemp(pattern.data());
  NoOpener opener;
  App app(AppFolders{data, data / "config", data / "cache"}, platform::make_scripted_dialogs("[]"), opener, 1);
  CommandTable table;
  add_shell_commands(table);
  ASSERT_EQ(table.find("desktop_info"), nullptr) << "the service's commands are not the shell's";

  auto settings = settings_to_json(Settings{});
  settings["readSpeed"] = 8;
  nlohmann::json arguments;
  arguments["settings"] = nlohmann::json::parse(settings.dump());
  const auto saved = table.find("save_settings")->run(app, CommandCall{"save_settings", arguments, {}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(load_settings(app).read_speed, 8);
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace sonvella

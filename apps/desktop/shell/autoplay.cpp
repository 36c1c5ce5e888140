#include "apps/desktop/shell/autoplay.h"

#include <cstdlib>

#include "apps/desktop/core/app.h"
#include "apps/desktop/shell/settings.h"
#include "common/file_failure.h"
#include "platform/program_file.h"

namespace sonvella {
namespace {

using platform::cd_autoplay_handler_name;

// A step that failed on a folder the user can mend names it: the choice lives in the
// configuration folder, the program's entry in the data folder, the earlier choice in the settings.
std::unexpected<std::string> change_failed(const std::string& text, const std::filesystem::path& folder) {
  return std::unexpected(
      mendable_file_failure(text, "Couldn't change what opens audio CDs", folder.string()).value_or(text));
}

std::expected<void, std::string> turn_on(const App& app, const platform::AutoplayPlaces& places,
                                         const std::filesystem::path& program) {
  const std::string current = platform::read_cd_autoplay_handler(places);
  // The earlier choice is stored before anything is changed, so no failure later can lose it.
  if (current != cd_autoplay_handler_name) {
    auto saved = update_settings(app, [&current](Settings& settings) { settings.autoplay_before = Choice{0, current}; });
    if (!saved) return change_failed(saved.error(), settings_path(app).parent_path());
  }
  if (auto step = platform::register_cd_autoplay_entry(places, program); !step)
    return change_failed(step.error(), places.data_home / "applications");
  if (auto step = platform::set_cd_autoplay_handler(places, cd_autoplay_handler_name); !step)
    return change_failed(step.error(), places.config_home);
  auto offered = update_settings(app, [](Settings& settings) { settings.autoplay_offered = true; });
  if (!offered) return change_failed(offered.error(), settings_path(app).parent_path());
  return {};
}

std::expected<void, std::string> turn_off(const App& app, const platform::AutoplayPlaces& places) {
  const auto before = load_settings(app).autoplay_before;
  std::string restore;
  if (before && before->url != cd_autoplay_handler_name) restore = before->url;
  if (auto step = platform::set_cd_autoplay_handler(places, restore); !step)
    return change_failed(step.error(), places.config_home);
  if (auto step = platform::unregister_cd_autoplay_entry(places); !step)
    return change_failed(step.error(), places.data_home / "applications");
  auto written = update_settings(app, [](Settings& settings) {
    settings.autoplay_before.reset();
    settings.autoplay_offered = true;
  });
  if (!written) return change_failed(written.error(), settings_path(app).parent_path());
  return {};
}

}  // namespace

platform::AutoplayPlaces autoplay_places(const App& app) {
  return {app.folders().config.parent_path(), app.folders().data.parent_path()};
}

std::optional<std::filesystem::path> autoplay_program_path() {
  // An AppImage runs from a temporary mount; the file the user keeps is the AppImage itself.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage == '/') return std::filesystem::path(appimage);
  return platform::program_file_path();
}

std::expected<void, std::string> set_cd_autoplay(const App& app, const platform::AutoplayPlaces& places,
                                                 const std::optional<std::filesystem::path>& program, bool on) {
  if (!program) return std::unexpected(std::string("Install the app first"));
  return on ? turn_on(app, places, *program) : turn_off(app, places);
}

std::optional<bool> cd_autoplay(const platform::AutoplayPlaces& places,
                                const std::optional<std::filesystem::path>& program) {
  if (!program) return std::nullopt;
  return platform::read_cd_autoplay_handler(places) == cd_autoplay_handler_name;
}

}  // namespace sonvella

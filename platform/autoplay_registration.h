// The audio-CD AutoPlay handler of the current user: the default application for the
// x-content/audio-cdda content type in mimeapps.list, and the program's own desktop entry that
// makes it a candidate for that type.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvella::platform {

// The program's desktop entry id: the handler name the AutoPlay choice holds when the program
// is the handler. Compared byte for byte.
inline constexpr std::string_view cd_autoplay_handler_name = "sonvella-autoplay.desktop";

// Where the user's settings live: XDG_CONFIG_HOME (mimeapps.list) and XDG_DATA_HOME
// (applications/). Explicit so that tests point them at folders of their own.
struct AutoplayPlaces {
  std::filesystem::path config_home;
  std::filesystem::path data_home;
};

// The user's current choice for audio CDs (the desktop entry ids as written, without a trailing
// ";"), or the empty text when there is none or mimeapps.list can't be read. Never fails.
std::string read_cd_autoplay_handler(const AutoplayPlaces& places);

// Makes `name` the user's choice for audio CDs; the empty name removes the choice. The rest of
// mimeapps.list is kept as it was; the file is replaced whole under a temporary name.
// Failure: the operating system's text.
std::expected<void, std::string> set_cd_autoplay_handler(const AutoplayPlaces& places, std::string_view name);

// Writes the program's desktop entry: it runs `program` with the disc's address for audio CDs.
std::expected<void, std::string> register_cd_autoplay_entry(const AutoplayPlaces& places,
                                                            const std::filesystem::path& program);
// Removes the desktop entry; a missing one counts as removed.
std::expected<void, std::string> unregister_cd_autoplay_entry(const AutoplayPlaces& places);

// The desktop entry's path, for tests and reports.
std::filesystem::path cd_autoplay_entry_path(const AutoplayPlaces& places);

}  // namespace sonvella::platform

// The AutoPlay commands' work: making the program the user's handler for audio CDs (remembering
// the earlier handler in settings.json) and putting the earlier handler back.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/autoplay_registration.h"

namespace sonvella {

class App;

// The user's XDG folders as the application's own folders imply (their parents).
platform::AutoplayPlaces autoplay_places(const App& app);

// The file the desktop entry starts: the AppImage when the program runs from one, else the
// executable; none when neither can be had.
std::optional<std::filesystem::path> autoplay_program_path();

// On: remembers the current handler (unless it is already the program), writes the desktop entry
// and makes it the handler. Off: puts the remembered handler back (or none), removes the entry.
// Both set autoplayOffered. Failures: "Install the app first" without a program path (nothing is
// touched), else the operating system's text of the step that failed.
std::expected<void, std::string> set_cd_autoplay(const App& app, const platform::AutoplayPlaces& places,
                                                 const std::optional<std::filesystem::path>& program, bool on);

// True when the program is the handler (exact name), false when not, none without a program path.
std::optional<bool> cd_autoplay(const platform::AutoplayPlaces& places,
                                const std::optional<std::filesystem::path>& program);

}  // namespace sonvella

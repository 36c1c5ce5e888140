// The user's well-known folders (XDG user directories).
#pragma once
#include <filesystem>
#include <optional>

namespace sonvella::platform {

// The user's Downloads folder as the desktop names it, or none when it isn't configured.
std::optional<std::filesystem::path> user_downloads_folder();
// The user's Music folder as the desktop names it, or none.
std::optional<std::filesystem::path> user_music_folder();

}  // namespace sonvella::platform

// The folder offline copies are saved in: downloads.json in the app data folder ({"folder": text
// or null}), the same for every account, and the default folder when none is chosen.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

class App;

std::filesystem::path prefs_path(const App& app);
// The chosen folder as stored, or default_music_folder() when none is chosen or the file doesn't
// read. Never fails.
std::filesystem::path read_prefs(const App& app);
// The folder the file's text chooses; none when it chooses none or doesn't read. Pure.
std::optional<std::filesystem::path> prefs_folder_from_text(std::string_view text);
// Stores the choice (none: the default) as compact JSON, replacing the file whole; a file there that
// doesn't read is kept aside first (replace_program_file). Failure: the system's description of
// the error.
std::expected<void, std::string> write_prefs(const App& app, const std::optional<std::string>& folder);
// Paths compared component by component ("a//b/" equals "a/b"), letter case counting.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sonvella

// The library commands of the page (add, remove and list music folders, status, rescan, reveal)
// and add_library_folder, which every addition of a music folder goes through.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace sonvella {

class App;
class CommandTable;

// Adds a music folder: refuses one that isn't there or lies in (or is) a music folder, absorbs
// music folders inside it, watches it and starts a scan. Takes the library lock per statement.
std::expected<void, std::string> add_library_folder(App& app, const std::filesystem::path& folder);

void add_library_commands(CommandTable& table);

}  // namespace sonvella

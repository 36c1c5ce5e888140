// Safe names and free paths for files the program saves into the user's Downloads folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvella {

// Replaces characters no file name may hold with "-", trims blanks and dots at both ends,
// keeps at most 180 characters; an empty result is "Sonvella download".
std::string safe_file_name(std::string_view name);
// The Downloads folder; else HOME/Downloads, else ./Downloads.
std::filesystem::path downloads_folder();
// folder/name when free, else "stem (2).ext", "stem (3).ext", … — the first that is free.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace sonvella

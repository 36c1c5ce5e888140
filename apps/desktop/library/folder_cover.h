// Finding a cover picture file (cover, front, album or folder .jpg/.jpeg/.png/.webp) beside an
// audio file, or one folder up when the file lies in a disc folder. Only lists folders.
#pragma once
#include <filesystem>
#include <optional>

namespace sonvella {

// The first matching entry in listing order, the file's own folder before its parent; none when
// nothing matches or the folders can't be listed. Any thread; never fails.
std::optional<std::filesystem::path> find_folder_cover(const std::filesystem::path& audio_file);

}  // namespace sonvella

// Finding a cover picture file (cover, front, album or folder .jpg/.jpeg/.png/.webp) beside an
// audio file, or one folder up when the file lies in a disc folder. Only lists folders.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace sonvella {

// A cover file's name: stem cover, front, album or folder; extension jpg, jpeg, png or webp; any
// letter case.
bool is_cover_file_name(std::string_view name);
// A disc folder ("CD1", "Disc 2", "disk3"): its covers may lie one folder up.
bool is_disc_folder_name(std::string_view name);

// The first matching entry in listing order, the file's own folder before its parent; none when
// nothing matches or the folders can't be listed. Any thread; never fails.
std::optional<std::filesystem::path> find_folder_cover(const std::filesystem::path& audio_file);

}  // namespace sonvella

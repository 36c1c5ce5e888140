// Finding a cover picture file (cover, front, album or folder .jpg/.jpeg/.png/.webp) beside an
// audio file, or one folder up when the file lies in a disc folder, and reading one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// The largest cover file read: a picture is far smaller, and a huge file named like a cover (a
// sparse file, say) would otherwise be held in memory whole.
inline constexpr std::uint64_t cover_file_max_bytes = std::uint64_t{64} << 20;

// A cover file's bytes; none when it can't be read, isn't a regular file, is larger than
// cover_file_max_bytes, or the thread's stop is asked while it is read. Any thread; takes no lock.
std::optional<std::string> read_folder_cover(const std::filesystem::path& cover);

}  // namespace sonvella

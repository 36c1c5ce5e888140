// Local ids of tracks, albums and artists ("loct", "loca", "locr" and 24 hexadecimal digits),
// the test that tells them from service ids, and request paths built from id segments. Pure.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sonvella {

inline constexpr std::string_view track_id_prefix = "loct";
inline constexpr std::string_view album_id_prefix = "loca";
inline constexpr std::string_view artist_id_prefix = "locr";

// SHA-1 over each part followed by a zero byte; the first 12 bytes as 24 lowercase hex digits.
std::string local_id_hash(const std::vector<std::string_view>& parts);

// "loct" + the hash of the track's path text, exactly as stored in `tracks.path`.
std::string track_id_for_path(std::string_view path);

// 28 bytes, "loc", any fourth byte, then 24 hexadecimal digits of either case.
bool is_local_id(std::string_view id);

// One URL path segment: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX (upper case).
std::string encode_path_segment(std::string_view segment);
// "/" + each encoded segment: {"api", "a b"} -> "/api/a%20b"; no segments give "".
std::string join_path_segments(const std::vector<std::string_view>& segments);

}  // namespace sonvella

// How file-system paths become text where they meet the database and the page. POSIX paths are
// bytes: a text shown to the user turns anything that isn't valid UTF-8 into U+FFFD, while the text
// a track's path is stored as keeps such bytes apart, so that the file can be opened again.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella {

// `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The path's text as messages and the page show it (lossy).
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The text a file's path is kept as in `tracks.path`: a valid UTF-8 path is its own text (stored
// files and peers rely on it); in any other, each byte that isn't part of a valid sequence becomes
// the private-use character U+10FE00 + byte (U+10FE80 to U+10FEFF), so that two names that differ
// only in such a byte keep two texts and the path can be had back (path_from_stored_text).
std::string stored_path_text(std::string_view bytes);
// The path whose stored text `text` is. A valid name that happens to hold those private-use
// characters is its own path, unless an invalid name is stored as the same text.
std::string path_from_stored_text(std::string_view text);

// The extension of a file name (text after its last "." that isn't its first character),
// ASCII letters lower-cased; empty when there is none or it isn't valid UTF-8.
std::string file_extension_lower(std::string_view file_name);

// The path's components as they are, empty ones (from repeated or trailing "/") left out.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, by whole POSIX path components: only "/"
// separates, repeated and trailing separators don't count, letter case and backslashes do.
bool folder_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace sonvella

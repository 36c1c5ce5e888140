// How file-system paths become text where they meet the database and the page: POSIX paths are
// bytes, so anything that isn't valid UTF-8 becomes U+FFFD.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella {

// `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The path's text as the library stores it.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The extension of a file name (text after its last "." that isn't its first character),
// ASCII letters lower-cased; empty when there is none or it isn't valid UTF-8.
std::string file_extension_lower(std::string_view file_name);

// The path's components as they are, empty ones (from repeated or trailing "/") left out.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, by whole POSIX path components: only "/"
// separates, repeated and trailing separators don't count, letter case and backslashes do.
bool folder_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace sonvella

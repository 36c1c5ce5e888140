// How file-system paths become text where they meet the database and the page: POSIX paths are
// bytes, so anything that isn't valid UTF-8 becomes U+FFFD.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvella {

// `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The path's text as the library stores it.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The extension of a file name (text after its last "." that isn't its first character),
// ASCII letters lower-cased; empty when there is none or it isn't valid UTF-8.
std::string file_extension_lower(std::string_view file_name);

}  // namespace sonvella

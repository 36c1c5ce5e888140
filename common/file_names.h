// Names the program gives to files and folders it makes from music metadata (rips and offline
// copies): one sanitizer that makes any text a safe single path component.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace sonvella {

// The most bytes a sanitized name keeps, so that a name built around it (a track number before
// it, " (n)", an extension and ".part" after it) still fits Linux's 255-byte limit.
inline constexpr std::size_t max_sanitized_name_bytes = 200;

// A text made safe as one file or folder name: characters no name may hold become "-", typographic
// dashes "-", quotes "'", the ellipsis ".", control characters a blank; white space runs become
// one blank; dots and blanks go from both ends; at most 100 characters and
// max_sanitized_name_bytes bytes (cut at a character boundary, then trailing white space removed);
// a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first dot, any case) gets "_"
// appended; an empty result is "Unknown". Pure; never fails. Malformed UTF-8 bytes read as U+FFFD.
std::string sanitize_file_name(std::string_view text);

}  // namespace sonvella

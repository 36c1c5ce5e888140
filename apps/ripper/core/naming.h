// Names the program gives to files and folders it makes from music metadata (rips and offline
// copies): one sanitizer that makes any text a safe single path component.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/format.h"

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

namespace sonvella::ripper {

// The output folder joined with one sanitized "{artist} - {album}" component, " ({label})" added for
// the lossy formats; a blank artist or title reads "Unknown Artist" or "Unknown Album".
std::filesystem::path album_folder(const std::filesystem::path& output, const AlbumMeta& album, Format format);

// "{nn} {title}.{ext}", "{disc}-{nn} {title}.{ext}" on a release of several discs; a blank title
// reads "Track {n}". Only the title is sanitized.
std::string track_file_name(std::uint8_t number, std::string_view title, std::uint32_t disc_number,
                            std::uint32_t disc_total, Format format);

// "cover.png" for bytes that begin like a PNG, else "cover.jpg".
std::string cover_file_name(std::span<const std::uint8_t> bytes);

// The cover the encoders embed, borrowing `bytes`; none unless they are a PNG or JPEG whose size
// can be read.
std::optional<Cover> cover_image(std::span<const std::uint8_t> bytes);

}  // namespace sonvella::ripper

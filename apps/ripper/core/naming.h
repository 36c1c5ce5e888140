// The names of what a rip makes: the album folder, the track files and the cover file, each
// component made safe by the shared file-name sanitizer.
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
#include "common/file_names.h"
#include "common/rip_format.h"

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

// The ripper's output formats and MP3 settings, with the format table (display label, file
// extension, lossy or not), and the read offsets it learns per drive. Header-only so that the
// settings can name them without linking the ripper.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvella::ripper {

// Declared order is part of the settings file's contract.
enum class Format { flac, alac, wav, aiff, mp3, aac };
enum class Mp3Quality { cbr320, v0, cbr256, cbr192 };

namespace format_table {
inline constexpr std::array<std::string_view, 6> labels = {"FLAC", "ALAC", "WAV", "AIFF", "MP3", "AAC"};
inline constexpr std::array<std::string_view, 6> extensions = {"flac", "m4a", "wav", "aiff", "mp3", "m4a"};
}  // namespace format_table

// "FLAC", "ALAC", "WAV", "AIFF", "MP3", "AAC": the folder suffix of lossy rips and the rip log's name.
constexpr std::string_view format_label(Format format) {
  return format_table::labels[static_cast<std::size_t>(format)];
}

// The file-name extension without the dot; also the decoder's hint when a file is checked.
constexpr std::string_view format_extension(Format format) {
  return format_table::extensions[static_cast<std::size_t>(format)];
}

// Only MP3 and AAC drop information; the other four keep every sample.
constexpr bool format_lossy(Format format) { return format == Format::mp3 || format == Format::aac; }

// Per drive model ("vendor product"): offsets measured by single rips, one [disc id, offset] each.
using OffsetSeen = std::map<std::string, std::vector<std::pair<std::string, std::int32_t>>>;

}  // namespace sonvella::ripper

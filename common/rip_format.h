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
// How settings.json and the page name each format and MP3 quality.
inline constexpr std::array<std::string_view, 6> setting_texts = {"flac", "alac", "wav", "aiff", "mp3", "aac"};
inline constexpr std::array<std::string_view, 4> mp3_setting_texts = {"320", "v0", "256", "192"};
}  // namespace format_table

// "FLAC", "ALAC", "WAV", "AIFF", "MP3", "AAC": the folder suffix of lossy rips and the rip log's name.
constexpr std::string_view format_label(Format format) {
  return format_table::labels[static_cast<std::size_t>(format)];
}

// The file-name extension without the dot; also the decoder's hint when a file is checked.
constexpr std::string_view format_extension(Format format) {
  return format_table::extensions[static_cast<std::size_t>(format)];
}

// "flac", "alac", …: the format as settings.json and the page name it.
constexpr std::string_view format_setting_text(Format format) {
  return format_table::setting_texts[static_cast<std::size_t>(format)];
}

// "320", "v0", "256", "192": the MP3 quality as settings.json and the page name it.
constexpr std::string_view mp3_quality_setting_text(Mp3Quality quality) {
  return format_table::mp3_setting_texts[static_cast<std::size_t>(quality)];
}

// Only MP3 and AAC drop information; the other four keep every sample.
constexpr bool format_lossy(Format format) { return format == Format::mp3 || format == Format::aac; }

// Per drive model ("vendor product"): offsets measured by single rips, one [disc id, offset] each.
using OffsetSeen = std::map<std::string, std::vector<std::pair<std::string, std::int32_t>>>;

}  // namespace sonvella::ripper

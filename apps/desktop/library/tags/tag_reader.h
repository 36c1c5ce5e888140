// read_tags: one audio file's properties and the values of its one chosen tag, mapped through our
// key tables per tag kind into `TrackTags`.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/library/tags/extra_tags.h"

namespace sonvella {

struct TrackTags {
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album_artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  ExtraTags extra;
  std::optional<std::string> release_mbid;
  std::optional<std::uint32_t> bit_rate;
  std::optional<std::uint32_t> sample_rate;
  double duration = 0;
  std::optional<std::uint8_t> bit_depth;
  bool sonvella = false;  // the file keeps every sample exactly
  bool has_art = false;
};

// Reads the file; the reader's sentence when it can't. Any thread; takes no lock. Values are kept
// exactly as stored (untrimmed), except where the number, year and extra-tag rules say otherwise.
std::expected<TrackTags, std::string> read_tags(const std::filesystem::path& path);
// As above for a file reached by another path (a /proc/self/fd link to an open file): `name`, the
// file's own name, stands in for the path's wherever the extension counts.
std::expected<TrackTags, std::string> read_tags(const std::filesystem::path& path, const std::filesystem::path& name);

// How many audio files read_tags has opened in this process (a rescan of an unchanged library
// opens none).
std::uint64_t audio_files_opened();

// The number readers shared with tag editing: "03/12" -> 3, "+7" -> 7, "A1" -> none.
std::optional<std::int64_t> parse_tag_number(std::string_view value);
// "2004-05-12" -> 2004, "99" -> none; leading white space skipped.
std::optional<std::int64_t> parse_tag_year(std::string_view value);

}  // namespace sonvella

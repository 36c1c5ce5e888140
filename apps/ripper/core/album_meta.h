// The album and track candidate records that the ripper offers the page and gets back: filled by the
// disc lookups, or by the manual album when no lookup finds the disc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvella::ripper {

struct TrackMeta {
  std::uint8_t number = 0;
  std::string title;
  std::string artist;
  std::vector<std::string> artistIds;
  std::optional<std::string> recordingId;
  std::optional<std::string> trackId;
  std::optional<std::string> isrc;
  bool operator==(const TrackMeta&) const = default;
};

struct AlbumMeta {
  std::string source;  // "musicbrainz", "manual" or "cdtext"
  bool close = false;
  std::optional<std::string> releaseId;
  std::optional<std::string> releaseGroupId;
  std::string title;
  std::string artist;
  std::optional<std::string> artistSort;
  std::vector<std::string> artistIds;
  std::optional<std::string> date;
  std::optional<std::string> originalDate;
  std::optional<std::string> country;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> catalogNumber;
  std::optional<std::string> barcode;
  std::optional<std::string> status;
  std::uint32_t discNumber = 1;
  std::uint32_t discTotal = 1;
  std::optional<std::string> discTitle;
  std::string discId;
  bool hasCover = false;
  std::vector<TrackMeta> tracks;
  bool operator==(const AlbumMeta&) const = default;
};

}  // namespace sonvella::ripper

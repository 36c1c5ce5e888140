// What describes a track's music and its file's format: the fields a `tracks` row shares with the
// record a scan reads from the file, declared once for both.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sonvella {

struct TrackDescription {
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::optional<std::int64_t> year;
  std::optional<std::string> genre;
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  double duration = 0;
  std::string suffix;
  std::optional<std::int64_t> bit_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> sample_rate;
  bool sonvella = false;  // the file keeps every sample exactly
  bool has_art = false;
};

}  // namespace sonvella

// Track file reading: one audio file of a music folder becomes a `TrackRecord` from its tags, then
// from the names of the file and its folders ('Artist/Album (1999)/CD 2/01 Title.flac'), then
// from fixed defaults. Never fails.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/library/tags/extra_tags.h"
#include "apps/desktop/library/tags/track_description.h"

namespace sonvella {

// One file found by the folder listing, from its directory entry alone. The path is kept as its
// native string: a library of 200,000 files lists them all at once, and a std::filesystem::path
// keeps every component besides.
struct AudioFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;     // whole seconds since 1970; 0 before 1970
  bool placeholder = false;   // a cloud file whose data is not on the disk (none on Linux)
};

// Everything `insert_track` stores about a file: its description, then where it lies and what
// only a scan knows.
struct TrackRecord : TrackDescription {
  std::string path;
  std::string folder;
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> release_mbid;
  bool placeholder = false;
  std::optional<std::string> error;
  ExtraTags extra;
};

// The record of `file` found below `folder`. Reads the file (not a placeholder) and, when it holds
// no picture, lists its folder for a cover file unless the caller already knows whether one lies
// beside it (`cover_beside`, from a listing). Takes no lock, keeps nothing, safe on many threads.
TrackRecord read_track_file(const std::filesystem::path& folder, const AudioFile& file,
                            std::optional<bool> cover_beside = std::nullopt);

// The file's path below the folder, parts joined with "/"; the whole path when it isn't below.
std::string relative_path_text(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace sonvella

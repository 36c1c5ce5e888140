// What removing a list of local tracks moves to the Trash: the album's own folder when it holds
// nothing else of the library, else its files one by one with any track folder they fill, and the
// tracks' kept-copy folders; with the tracks' total size and the folder names the preview shows.
// Reads the file system, never changes it, takes no lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "apps/desktop/library/api/track_query.h"

namespace sonvella {

struct RemovalPlan {
  std::vector<TrackRow> tracks;                // as given, in the order given
  std::vector<std::filesystem::path> paths;    // what goes to the Trash, in removal order
  std::optional<std::filesystem::path> folder;  // the folder that goes whole, when one does
  std::optional<std::filesystem::path> near;    // the nearest folder holding every file, when none goes whole
  std::int64_t bytes = 0;                       // the tracks' `size` column summed, missing ones too
};

// The plan for the tracks (taken over and handed back as `tracks`). Takes no lock: the caller must
// not hold the library lock, since it lists folders.
RemovalPlan removal_plan(std::vector<TrackRow> tracks);

// The deepest folder holding the parent folders of all the paths (by whole components); none when
// no path has a parent or when they share no folder.
std::optional<std::filesystem::path> common_parent_folder(const std::vector<std::filesystem::path>& paths);

// Whether every audio file below `folder` (by the scanner's rules) is one of `paths` (as the library
// stores path texts). False when any folder below it couldn't be listed whole: an unreadable corner
// might hold other music.
bool folder_only_holds(const std::filesystem::path& folder, const std::unordered_set<std::string>& paths);

// The path as the page shows it: bytes that aren't UTF-8 become U+FFFD.
std::string removal_path_text(const std::filesystem::path& path);

// The parent folder of a path; none for a root or a bare name.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// Whether `inner` equals `outer` or lies inside it, by whole components.
bool path_lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace sonvella

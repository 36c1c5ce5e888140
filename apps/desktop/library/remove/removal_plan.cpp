/*
 * Works out which paths a removal moves, from the tracks' stored paths and what the disk holds at
 * that moment. The deepest folder common to the files is tried first; if it can't go whole, each
 * track's own folder is tried, then the single file. A folder goes whole only when it lies
 * strictly below the music folder and its listing shows no audio file beyond the given tracks.
 * Kept-copy folders are added last in either case.
 */
#include "apps/desktop/library/remove/removal_plan.h"

#include <set>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/scan/scan.h"
#include "common/numbers.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

// A link to a folder counts here, unlike in is_real_directory; a failed look-up counts as no
// folder.
bool is_directory_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A folder itself, not a link to one: kept copies are only ever made in real folders, and a link
// planted there must not send a folder outside the music folder to the Trash.
bool is_real_directory(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Looks at the entry itself, so a link whose target is gone still counts as there and gets moved.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool same_path(const fs::path& a, const fs::path& b) { return path_lies_inside(a, b) && path_lies_inside(b, a); }

// Each level is tested by itself, because symlink_status judges only the last component and
// follows links in the ones before it.
std::optional<fs::path> kept_copies_of(const TrackRow& track) {
  const fs::path music(track.folder);
  const fs::path hidden = music / ".sonvella";
  const fs::path versions = hidden / "versions";
  const fs::path copies = kept_copy_folder(music, track.id);
  if (!is_real_directory(hidden) || !is_real_directory(versions) || !is_real_directory(copies)) return std::nullopt;
  return copies;
}

}  // namespace

bool path_lies_inside(const fs::path& inner, const fs::path& outer) { return folder_is_within(inner, outer); }

// The root is its own parent, so without the second test a walk upwards would never end.
std::optional<fs::path> parent_folder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

std::optional<fs::path> common_parent_folder(const std::vector<fs::path>& paths) {
  std::optional<fs::path> common;
  for (const auto& path : paths) {
    const auto parent = parent_folder(path);
    if (!parent) continue;
    if (!common) {
      common = *parent;
      continue;
    }
    // Raises the common folder until it holds this parent too: with /m/A/CD1 so far and /m/A/CD2
    // next, it becomes /m/A.
    while (!path_lies_inside(*parent, *common)) {
      const auto up = parent_folder(*common);
      if (!up) return std::nullopt;
      common = *up;
    }
  }
  return common;
}

bool folder_only_holds(const fs::path& folder, const std::unordered_set<std::string>& paths) {
  const AudioListing listing = list_audio_files_checked(folder);
  if (!listing.incomplete_folders.empty()) return false;
  for (const auto& file : listing.files)
    if (!paths.contains(stored_path_text(file.path))) return false;
  return true;
}

std::string removal_path_text(const fs::path& path) { return path_text(path); }

RemovalPlan removal_plan(std::vector<TrackRow> tracks) {
  RemovalPlan plan;
  std::uint64_t bytes = 0;
  std::unordered_set<std::string> track_paths;
  std::set<std::string> music_folders;
  std::vector<fs::path> file_paths;
  for (const auto& track : tracks) {
    // A negative size never lowers the sum; the total stops at the largest count rather than wrap.
    bytes = saturating_add(bytes, track.size > 0 ? static_cast<std::uint64_t>(track.size) : 0);
    track_paths.insert(track.path);
    music_folders.insert(track.folder);
    file_paths.emplace_back(path_from_stored_text(track.path));
  }
  // Capped before the cast, so a huge sum can't turn negative.
  plan.bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
  // Tracks from several music folders have no single one to test against, so their common folder
  // never goes whole.
  const std::optional<fs::path> music =
      music_folders.size() == 1 ? std::optional<fs::path>(*music_folders.begin()) : std::nullopt;
  const auto common = common_parent_folder(file_paths);

  // Even when the album is all the music there is, the music folder itself stays and the files go
  // one by one.
  if (music && common && !same_path(*common, *music) && path_lies_inside(*common, *music) &&
      is_directory_following_links(*common) && folder_only_holds(*common, track_paths)) {
    plan.paths.push_back(*common);
    plan.folder = *common;
  } else {
    std::set<fs::path> whole_track_folders;  // fs::path orders component by component
    for (const auto& track : tracks) {
      const fs::path file(path_from_stored_text(track.path));
      const auto folder = parent_folder(file);
      // Later tracks of a folder already taken whole need no entry of their own, as they move with
      // it.
      if (!folder || whole_track_folders.contains(*folder)) continue;
      if (!same_path(*folder, track.folder) && path_lies_inside(*folder, track.folder) &&
          is_directory_following_links(*folder) && folder_only_holds(*folder, track_paths)) {
        whole_track_folders.insert(*folder);
        continue;
      }
      // A file already gone from the disk is left out of the paths, though its track stays in the
      // plan.
      if (entry_exists(file)) plan.paths.push_back(file);
    }
    plan.paths.insert(plan.paths.end(), whole_track_folders.begin(), whole_track_folders.end());
    plan.near = common;
  }

  // Done for missing tracks too, whose kept copies may still be there.
  for (const auto& track : tracks)
    if (auto copies = kept_copies_of(track)) plan.paths.push_back(std::move(*copies));
  plan.tracks = std::move(tracks);
  return plan;
}

}  // namespace sonvella

// The names of an offline copy on disk: which album folder a save uses, the track files' names,
// and a free name when one is taken. Reads the disk (lists folders, asks what exists), creates nothing.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "apps/desktop/offline/album_detail.h"
#include "apps/desktop/service/offline_index.h"

namespace sonvella {

// The album's own files, which never make a name taken: the earlier copy's recorded files, and
// those that `published` (when set) says a save of this album published. A save cut short (killed,
// or failed on a full disk) records no copy, yet its files are whole and linked to their tracks:
// without them the next save would start over in a new folder. Paths compared as texts of
// lexically normal paths.
struct KnownPaths {
  std::set<std::string> recorded;
  std::function<bool(const std::filesystem::path&)> published;
  bool contains(const std::filesystem::path& path) const;
};

// The earlier copy's recorded files when it has a folder; empty otherwise.
KnownPaths known_paths_of(const std::optional<OfflineAlbum>& earlier);

// The album's folder below `target`: the earlier copy's folder when it lies in the target, else the
// first of "Artist - Album", "… (2)" … "… (99)" holding no audio file other than known ones, else
// "… (pid)".
std::filesystem::path choose_album_folder(const std::filesystem::path& target, const AlbumSummary& album,
                                          const std::optional<OfflineAlbum>& earlier, const KnownPaths& known);

// "flac" from "FLAC", ".mp3" gives "mp3": ASCII letters and digits, lower case, at most 5.
std::string track_extension(std::string_view suffix);
// "03 Intro.flac", "2-03 Intro.flac" on a multi-disc album, "00 Track 0.flac" without title or number.
std::string offline_track_name(const TrackItem& track, bool multi_disc, std::string_view extension);

// The track's path: its recorded earlier path when that lies in the album folder, else the first of
// its name, "stem (2).ext", … that is unused in this save and free (or a known path).
std::filesystem::path choose_track_path(const std::filesystem::path& album_folder, const TrackItem& track,
                                        bool multi_disc, std::string_view extension,
                                        const std::optional<OfflineAlbum>& earlier, const KnownPaths& known,
                                        const std::set<std::string>& used_names);

}  // namespace sonvella

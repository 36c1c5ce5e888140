/*
 * Picks where an album's files go. The known paths come first, since both the folder and the track
 * choice use them to tell the album's own files from other people's; the folder comes next, and
 * then a name for each track inside it. A location recorded by the earlier copy wins over a newly
 * built name, so saving again lands on the same files. A choice reserves nothing: the caller must
 * add each chosen file name to `used_names` before asking for the next.
 */
#include "apps/desktop/offline/offline_names.h"

#include <fmt/format.h>
#include <unistd.h>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/scan/scan.h"
#include "common/file_names.h"
#include "common/text.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

// Works on the text alone: "a/./b" and "a/b" give one key, but a link and its target give two.
std::string key_of(const fs::path& path) { return path.lexically_normal().string(); }

// A link whose target is gone counts as absent here.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

// A folder that can't be listed is free; one whose listing shows an audio file of someone else is taken.
// A folder that isn't there is free; one whose listing fails, at its start or part-way, is taken:
// what it holds unseen could be another album's.
bool folder_is_free(const fs::path& folder, const KnownPaths& known) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return error == std::errc::no_such_file_or_directory;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    std::error_code status_error;
    const auto status = fs::status(it->path(), status_error);
    // Subfolders aren't searched, and an entry whose status can't be read, such as a broken link,
    // doesn't make the folder taken.
    if (status_error || fs::is_directory(status)) continue;
    if (is_audio_file(it->path()) && !known.contains(it->path())) return false;
  }
  return true;
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const auto trimmed = trim_unicode_space(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace

bool KnownPaths::contains(const fs::path& path) const {
  return recorded.contains(key_of(path)) || (published && published(path));
}

KnownPaths known_paths_of(const std::optional<OfflineAlbum>& earlier) {
  KnownPaths known;
  // A copy without a folder is of the older layout, whose track paths are relative to the
  // program's own folder and would match nothing here.
  if (!earlier || !earlier->folder) return known;
  for (const auto& [id, path] : earlier->tracks) known.recorded.insert(key_of(path));
  return known;
}

fs::path choose_album_folder(const fs::path& target, const AlbumSummary& album,
                             const std::optional<OfflineAlbum>& earlier, const KnownPaths& known) {
  // Returned without asking whether it is free, and even when the album's artist or name has
  // changed since.
  if (earlier && earlier->folder && folder_is_within(*earlier->folder, target)) return *earlier->folder;
  const std::string base = sanitize_file_name(trimmed_or(album.artist, "Unknown Artist") + " - " +
                                              trimmed_or(album.name, "Unknown Album"));
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate = target / (n == 1 ? base : fmt::format("{} ({})", base, n));
    if (folder_is_free(candidate, known)) return candidate;
  }
  return target / fmt::format("{} ({})", base, ::getpid());
}

std::string track_extension(std::string_view suffix) {
  std::string extension;
  for (char c : suffix) {
    // Folded before the test below, which lets only lower case through: "X-Matroska" ends as
    // "xmatr".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) extension.push_back(c);
    if (extension.size() == 5) break;
  }
  return extension;
}

std::string offline_track_name(const TrackItem& track, bool multi_disc, std::string_view extension) {
  const std::int64_t number = track.track_no && *track.track_no > 0 ? *track.track_no : 0;
  const std::string title = trim_unicode_space(track.title).empty() ? fmt::format("Track {}", number) : track.title;
  // Two digits are a minimum: track 112 stays "112". On a multi-disc album a track without a disc
  // number counts as disc 1, so track 3 gives "1-03".
  const std::string number_text =
      multi_disc ? fmt::format("{}-{:02}", track.disc_no && *track.disc_no > 1 ? *track.disc_no : 1, number)
                 : fmt::format("{:02}", number);
  return fmt::format("{} {}.{}", number_text, sanitize_file_name(title), extension);
}

fs::path choose_track_path(const fs::path& album_folder, const TrackItem& track, bool multi_disc,
                           std::string_view extension, const std::optional<OfflineAlbum>& earlier,
                           const KnownPaths& known, const std::set<std::string>& used_names) {
  if (earlier && earlier->folder) {
    const auto recorded = earlier->tracks.find(track.id);
    // The recorded path is kept even when its file is gone, so a new download takes the old name
    // again.
    if (recorded != earlier->tracks.end() && folder_is_within(fs::path(recorded->second).parent_path(), album_folder))
      return recorded->second;
  }
  const std::string first = offline_track_name(track, multi_disc, extension);
  std::string stem = first;
  // For a title that itself ends in the extension, "03 Intro.flac.flac" is cut to "03 Intro", and
  // the second try is "03 Intro (2).flac".
  const std::string dotted = "." + std::string(extension);
  while (stem.ends_with(dotted)) stem.resize(stem.size() - dotted.size());
  std::string name = first;
  for (unsigned k = 2;; ++k) {
    if (!used_names.contains(name)) {
      const fs::path candidate = album_folder / name;
      // A known file is returned although it exists; the save then counts it as already there.
      if (!exists_following_links(candidate) || known.contains(candidate)) return candidate;
    }
    name = fmt::format("{} ({}).{}", stem, k, extension);
  }
}

}  // namespace sonvella

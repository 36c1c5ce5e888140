// The per-account index of offline copies (albums.json in the account's offline folder): reading
// and writing it, the lock around every change of it, and the lookups that find the offline file of
// a service track.
#pragma once
#include <cstdint>
#include <expected>
#include <mutex>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella {

class App;
struct Session;

// One offline copy: an entry of albums.json.
struct OfflineAlbum {
  std::string album_id;
  std::string title;
  std::string artist;
  std::map<std::string, std::string> tracks;  // service track id -> path of its saved file
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::uint64_t saved_at = 0;
  std::optional<std::string> folder;  // none for copies of the older per-track layout
  bool cover = false;
  bool operator==(const OfflineAlbum&) const = default;
};

// The account's index; empty when missing or unreadable (any bad entry spoils a whole file). A file
// cut short gives the entries still there whole and sound. Takes no lock; never fails.
std::vector<OfflineAlbum> read_offline_albums(const App& app, const Session& session);
// The same, telling a missing index (an empty list) from one that exists but doesn't read (the
// failure "The offline index can't be read"): a rewrite must never replace the latter with nothing.
std::expected<std::vector<OfflineAlbum>, std::string> read_offline_albums_checked(const App& app, const Session& session);
// The index from the file's text, a file cut short salvaged as above and an entry that doesn't read
// left out; fails as above when no list can be read from it or a key is given twice. Pure.
std::expected<std::vector<OfflineAlbum>, std::string> offline_albums_from_text(std::string_view text);
// Whether the text is a whole, sound index (what a write may replace without keeping it aside). Pure.
bool offline_index_reads(std::string_view text);

// Writes the list as albums.json (a JSON array indented by two blanks, members in record order, no
// newline at the end), creating the offline folder first. The file is replaced whole (temporary
// file, flushed, renamed), so a crash or a full disk leaves the old index; one that doesn't read
// is kept aside first (replace_program_file). Takes no lock: the
// caller holds offline_index_lock. Failure: the system's description of the error.
std::expected<void, std::string> write_offline_albums(const App& app, const Session& session,
                                                      const std::vector<OfflineAlbum>& albums);
// The index as write_offline_albums writes it.
std::string offline_albums_text(const std::vector<OfflineAlbum>& albums);

// Held around every read-change-write of an albums.json (any account); guards no data itself.
// Never held while files are moved or the network is called.
std::mutex& offline_index_lock();

// The signed-in account's index; failure "Sign in first" while signed out.
std::expected<std::vector<OfflineAlbum>, std::string> signed_in_offline_albums(App& app);

// An older-layout file "tracks/ID.EXT" of the offline folder (flac, mp3, m4a, ogg, opus, wav, aiff,
// aif in that order); none for an id that isn't 1 to 64 ASCII letters or digits, without looking.
std::optional<std::filesystem::path> offline_track_file(const App& app, const Session& session, std::string_view track_id);

// The track's offline file: the older layout first, else the first index entry with a folder that
// names the track, when that file exists. Never fails.
std::optional<std::filesystem::path> offline_file_for_track(const App& app, const Session& session,
                                                            std::string_view track_id);

}  // namespace sonvella

/*
 * Turns an account's albums.json into OfflineAlbum records and back, and finds the saved file of a
 * track. Reading goes from the file's text through strict parsing, or salvage when that fails, to
 * a check of each entry. Writing builds the whole text and passes offline_index_reads along with
 * it, so that the replacing code can judge the old file. No function here takes offline_index_lock
 * itself, so code that reads, changes and writes the index has to hold it across all three steps.
 * Track lookups try the per-track files first and the index second.
 */
#include "apps/desktop/service/offline_index.h"

#include <algorithm>
#include <expected>

#include "apps/desktop/core/program_files.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "common/json_integer.h"
#include "common/strict_json.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

using nlohmann::json;

// A link counts by its target, so one whose target is gone gives false, as does a link to a
// directory. Errors come back through the error code and also give false, which keeps the lookups
// from throwing.
bool is_regular_or_link_to_one(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);  // follows links
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::optional<std::uint64_t> read_count(const json& value) {
  return json_integer<std::uint64_t>(value);
}

// Gives a record only when every required member is there with the right type; one failure refuses
// the whole entry, never a half-filled one. Members it doesn't know are ignored.
std::optional<OfflineAlbum> read_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  OfflineAlbum album;
  for (auto [name, field] : {std::pair{"albumId", &album.album_id}, {"title", &album.title}, {"artist", &album.artist}}) {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  const auto tracks = entry.find("tracks");
  if (tracks == entry.end() || !tracks->is_object()) return std::nullopt;
  for (const auto& [id, path] : tracks->items()) {
    if (!path.is_string()) return std::nullopt;
    album.tracks[id] = path.get<std::string>();
  }
  // All three must be present and readable as unsigned 64-bit integers; a missing one isn't taken
  // as 0.
  for (auto [name, field] : {std::pair{"skipped", &album.skipped}, {"bytes", &album.bytes}, {"savedAt", &album.saved_at}}) {
    const auto found = entry.find(name);
    if (found == entry.end()) return std::nullopt;
    const auto count = read_count(*found);
    if (!count) return std::nullopt;
    *field = *count;
  }
  // Folder and cover may be absent: a missing or null folder stays none and a missing cover stays
  // false. Present with another type, they refuse the entry.
  if (const auto folder = entry.find("folder"); folder != entry.end() && !folder->is_null()) {
    if (!folder->is_string()) return std::nullopt;
    album.folder = folder->get<std::string>();
  }
  if (const auto cover = entry.find("cover"); cover != entry.end()) {
    if (!cover->is_boolean()) return std::nullopt;
    album.cover = cover->get<bool>();
  }
  return album;
}

}  // namespace

std::expected<std::vector<OfflineAlbum>, std::string> read_offline_albums_checked(const App& app, const Session& session) {
  const auto file = offline_dir(app, session) / "albums.json";
  const std::unexpected<std::string> unreadable(std::string("The offline index can't be read"));
  const auto text = read_program_file(file);
  if (!text) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone counts as an index
    // that can't be read, not as a missing one. Callers may start afresh from an empty list but
    // not from a failure.
    const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(file, error));
    if (missing) return std::vector<OfflineAlbum>{};
    return unreadable;
  }
  return offline_albums_from_text(*text);
}

// Stricter than offline_albums_from_text: a single bad entry or a cut-off end gives false here,
// though the other function would still return the sound entries. An empty array passes.
bool offline_index_reads(std::string_view text) {
  const auto parsed = parse_strict_json(text);
  // A key given twice in any object makes the whole index unreadable.
  if (!parsed || !parsed->value.is_array() || !parsed->duplicates.empty()) return false;
  return std::ranges::all_of(parsed->value, [](const json& entry) { return read_entry(entry).has_value(); });
}

std::expected<std::vector<OfflineAlbum>, std::string> offline_albums_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  // A key given twice in any object leaves the index in doubt as a whole.
  if (parsed && !parsed->duplicates.empty()) return std::unexpected(std::string("The offline index can't be read"));
  if (!parsed || !parsed->value.is_array()) {
    // A file cut short: the entries still there whole and sound, so that the next change keeps them.
    auto salvaged = salvage_cut_json(text);
    if (!salvaged || !salvaged->value.is_array()) return std::unexpected(std::string("The offline index can't be read"));
    parsed = std::move(*salvaged);
  }
  // An entry that doesn't read loses only itself: the sound entries are kept,
  // and the file as it was is kept aside before the next change is written (offline_index_reads).
  std::vector<OfflineAlbum> albums;
  // Of three entries whose second lacks "title", the first and third are returned in their order.
  // A list with no sound entry gives an empty result, not a failure.
  for (const auto& entry : parsed->value)
    if (auto album = read_entry(entry)) albums.push_back(std::move(*album));
  return albums;
}

// A failure and a missing index both come out as an empty list here, so a caller about to rewrite
// the file needs the checked variant to tell them apart.
std::vector<OfflineAlbum> read_offline_albums(const App& app, const Session& session) {
  return read_offline_albums_checked(app, session).value_or(std::vector<OfflineAlbum>{});
}

std::string offline_albums_text(const std::vector<OfflineAlbum>& albums) {
  // ordered_json keeps members in the order they are added, where plain json would sort them by
  // name. Tracks come out sorted by id, because they are held in a std::map.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& album : albums) {
    nlohmann::ordered_json tracks = nlohmann::ordered_json::object();
    for (const auto& [id, path] : album.tracks) tracks[id] = path;
    nlohmann::ordered_json entry;
    entry["albumId"] = album.album_id;
    entry["title"] = album.title;
    entry["artist"] = album.artist;
    entry["tracks"] = std::move(tracks);
    entry["skipped"] = album.skipped;
    entry["bytes"] = album.bytes;
    entry["savedAt"] = album.saved_at;
    // None is written as null, which read_entry reads back as none.
    entry["folder"] = album.folder ? nlohmann::ordered_json(*album.folder) : nlohmann::ordered_json(nullptr);
    entry["cover"] = album.cover;
    list.push_back(std::move(entry));
  }
  // Text that isn't valid UTF-8, such as a title or path in another encoding, gets replacement
  // characters; with the default handler dump would throw and nothing could be written.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> write_offline_albums(const App& app, const Session& session,
                                                      const std::vector<OfflineAlbum>& albums) {
  return replace_program_file(app, offline_dir(app, session) / "albums.json", offline_albums_text(albums),
                              offline_index_reads);
}

std::mutex& offline_index_lock() {
  // Created on the first call, which C++ makes thread-safe, and shared by all accounts.
  static std::mutex lock;
  return lock;
}

std::expected<std::vector<OfflineAlbum>, std::string> signed_in_offline_albums(App& app) {
  const auto session = load_session(app);
  if (!session) return std::unexpected(std::string("Sign in first"));
  // Only being signed out is a failure here; an index that can't be read gives an empty list.
  return read_offline_albums(app, *session);
}

std::optional<std::filesystem::path> offline_track_file(const App& app, const Session& session, std::string_view track_id) {
  // The id becomes part of a file name, so dots and separators are refused: "../x" never reaches
  // the disk. The explicit ranges keep the test independent of the locale.
  const bool plain = !track_id.empty() && track_id.size() <= 64 &&
                     std::all_of(track_id.begin(), track_id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!plain) return std::nullopt;
  const auto folder = offline_dir(app, session) / "tracks";
  // The order decides when a track has several files: with both "a1.mp3" and "a1.flac" there, the
  // flac is returned.
  for (const char* extension : {"flac", "mp3", "m4a", "ogg", "opus", "wav", "aiff", "aif"}) {
    auto candidate = folder / (std::string(track_id) + "." + extension);
    if (is_regular_or_link_to_one(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> offline_file_for_track(const App& app, const Session& session,
                                                            std::string_view track_id) {
  if (auto older = offline_track_file(app, session, track_id)) return older;
  for (const auto& album : read_offline_albums(app, session)) {
    // Entries without a folder belong to the per-track layout, whose files the lookup above has
    // already tried.
    if (!album.folder || album.tracks.empty()) continue;
    // The id is only a map key here, so one that offline_track_file refuses for its form can still
    // be found through the index.
    const auto found = album.tracks.find(std::string(track_id));
    if (found == album.tracks.end()) continue;
    if (is_regular_or_link_to_one(found->second)) return std::filesystem::path(found->second);
    return std::nullopt;  // the first entry naming the track decides
  }
  return std::nullopt;
}

}  // namespace sonvella

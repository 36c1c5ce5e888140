/*
 * Works out the `place` of album and track records by looking up their ids in the request's link
 * index, and lends local records the cover flag of the online album they are linked to. Marking
 * online albums updates a process-wide set of album ids with covers, and marking local records
 * reads it. So online albums have to be marked or remembered first, or the local records linked to
 * them gain no flag.
 */
#include "apps/desktop/library/merge/places.h"

#include <mutex>
#include <set>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/json_integer.h"
#include "common/text.h"

namespace sonvella {
namespace {

// Holds only ids whose latest record had a cover, so a missing id means either no cover or an
// album not seen yet. It outlives single requests, hence its own mutex.
struct ServiceArtFlags {
  std::mutex mutex;
  std::set<std::string, std::less<>> with_art;
};
ServiceArtFlags& art_flags() {
  static ServiceArtFlags flags;
  return flags;
}

// `member` names the field holding the local album's id: `id` on an album, `albumId` on a track.
// The flag is only ever raised to true here, never cleared.
void inherit_service_art_flag(nlohmann::json& record, const char* member, const LinkIndex& index) {
  if (index.links->service_album_by_local.empty() || !record.is_object()) return;
  const auto local = record.find(member);
  if (local == record.end() || !local->is_string()) return;
  const auto service = index.links->service_album_by_local.find(local->get_ref<const std::string&>());
  if (service == index.links->service_album_by_local.end()) return;
  if (const auto art = record.find("hasArt"); art != record.end() && art->is_boolean() && art->get<bool>()) return;
  auto& flags = art_flags();
  std::lock_guard lock(flags.mutex);
  if (flags.with_art.contains(service->second)) record["hasArt"] = true;
}

}  // namespace

// With a `trackCount` of 10, 9 linked tracks give false and 10 give true. An album without an
// entry in the map is false even when its count is 0.
bool album_fully_linked(const LinkIndex& index, const nlohmann::json& album) {
  const auto linked = index.links->linked_tracks_by_album.find(text_or_empty(album, "id"));
  if (linked == index.links->linked_tracks_by_album.end() || !album.is_object()) return false;
  const auto count = album.find("trackCount");
  if (count == album.end()) return false;
  const auto value = json_integer<std::uint64_t>(*count);
  return value && linked->second >= *value;
}

void remember_album_art_flags(const std::vector<nlohmann::json>& albums) {
  auto& flags = art_flags();
  std::lock_guard lock(flags.mutex);
  for (const auto& album : albums) {
    if (!album.is_object()) continue;
    const auto id = album.find("id");
    if (id == album.end() || !id->is_string()) continue;
    const auto art = album.find("hasArt");
    // A record whose `hasArt` is absent or not a boolean counts as having no cover, and removes an
    // id remembered earlier.
    if (art != album.end() && art->is_boolean() && art->get<bool>())
      flags.with_art.insert(id->get<std::string>());
    else if (const auto found = flags.with_art.find(id->get_ref<const std::string&>()); found != flags.with_art.end())
      flags.with_art.erase(found);
  }
}

void mark_service_album(nlohmann::json& album, const LinkIndex& index) {
  remember_album_art_flags({album});
  if (!album.is_object()) return;
  const bool here = album_fully_linked(index, album) || index.offline_album_ids.contains(text_or_empty(album, "id"));
  // An album with an owner stays "kestle" even when all its tracks are linked or it is available
  // offline.
  album["place"] = !owned_by_someone_else(album) && here ? "both" : "kestle";
}

void mark_service_track(nlohmann::json& track, const LinkIndex& index) {
  if (!track.is_object()) return;
  const std::string id = text_or_empty(track, "id");
  track["place"] = index.links->track_of_service.contains(id) || index.offline_track_ids.contains(id) ? "both" : "kestle";
}

void mark_local_album(nlohmann::json& album, const LinkIndex& index) {
  if (!album.is_object()) return;
  const auto online = album.find("online");
  album["place"] = online != album.end() && *online == "all" ? "both" : "computer";
  inherit_service_art_flag(album, "id", index);
}

void mark_local_track(nlohmann::json& track, const LinkIndex& index) {
  if (!track.is_object()) return;
  track["place"] = index.links->service_of_track.contains(text_or_empty(track, "id")) ? "both" : "computer";
  inherit_service_art_flag(track, "albumId", index);
}

bool genre_matches(const nlohmann::json& record, const std::optional<std::string>& filter) {
  if (!filter) return true;
  if (!record.is_object()) return false;
  const auto genre = record.find("genre");
  if (genre == record.end() || !genre->is_string()) return false;
  // Only the record's side is normalised, so the filter must arrive trimmed and lower-cased: "
  // Rock " passes "rock", but nothing passes "Rock".
  return unicode_lower(trim_unicode_space(genre->get_ref<const std::string&>())) == *filter;
}

std::vector<nlohmann::json> local_albums_filtered(const ListingContext& context, const LinkIndex& index,
                                                  const std::optional<std::string>& genre) {
  std::vector<nlohmann::json> albums;
  {
    // The inner scope releases the library lock before the filtering and marking, which takes the
    // cover flags' mutex.
    auto hold = context.library->conn.lock();
    albums = album_summaries(hold.db());
  }
  std::vector<nlohmann::json> kept;
  kept.reserve(albums.size());
  for (auto& album : albums) {
    if (!genre_matches(album, genre)) continue;
    mark_local_album(album, index);
    kept.push_back(std::move(album));
  }
  return kept;
}

}  // namespace sonvella

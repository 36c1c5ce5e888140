/*
 * Loads one artist's page from the side its id belongs to, folds the artist's name into a key, and
 * uses that key to collect albums from both sides. Service albums are placed first and local ones
 * after them, with ids already taken passed over, before the whole list is sorted by year. The
 * library lock is taken in separate short stretches, so that requests to the service fall between
 * them.
 */
#include "apps/desktop/library/merge/merged_artist_detail.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/artist_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/tags/grouping.h"

namespace sonvella {
namespace {

// The pointer leads into the record itself, so it holds only while the record lives and the member
// isn't removed. Null stands for both a missing member and a record that isn't an object.
const nlohmann::json* member(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(name);
  return found == record.end() ? nullptr : &*found;
}

std::string text_of(const nlohmann::json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::vector<nlohmann::json> array_of(const nlohmann::json& record, const char* name) {
  const auto* list = member(record, name);
  if (!list || !list->is_array()) return {};
  // The elements are copied, so callers may move them on while the record they came from stays
  // whole.
  return std::vector<nlohmann::json>(list->begin(), list->end());
}

std::optional<nlohmann::json> service_artist_page(const ListingContext& context, std::string_view id) {
  auto page = fetch_server_json(context, "/api/library/artists/" + encode_path_segment(id));
  // Only an object can take the merged albums; anything else is left to the service's own answer.
  if (!page || !page->is_object()) return std::nullopt;
  return page;
}

// The albums of every local artist whose album artist folds to `key`, in the order the artists
// were first seen. Takes the library lock.
std::vector<nlohmann::json> same_named_local_albums(const ListingContext& context, const std::string& key) {
  std::vector<nlohmann::json> albums;
  auto hold = context.library->conn.lock();
  const auto rows = query_tracks(hold.db(), "", {}, RowFields::for_albums);
  // Folding is costly and most rows repeat their album artist: fold each distinct name once.
  std::unordered_map<std::string_view, bool> name_matches;
  // The views here, in the name map and in the id list point into the rows' own strings, so the
  // rows must stay unchanged until the artists are read.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> artist_ids;
  for (const auto& row : rows) {
    auto [known, added] = name_matches.try_emplace(row.album_artist, false);
    if (added) known->second = fold_key(row.album_artist) == key;
    // The name is tested first, so only ids of matching artists are remembered, and each is queued
    // once however many tracks it has.
    if (known->second && seen.insert(row.artist_id).second) artist_ids.push_back(row.artist_id);
  }
  for (const auto id : artist_ids) {
    auto detail = artist_detail(hold.db(), id);
    if (!detail) continue;
    for (auto& album : array_of(*detail, "albums")) albums.push_back(std::move(album));
  }
  return albums;
}

// The albums of the user's own online artist of the same folded name; empty when there is none.
std::vector<nlohmann::json> same_named_service_albums(const ListingContext& context, const std::string& key) {
  const auto listing = fetch_server_json(context, "/api/library/artists?from=mine");
  if (!listing) return {};
  for (const auto& artist : array_of(*listing, "artists")) {
    // The first own artist with the name decides: later ones aren't looked at, even if this one
    // has no text id or its page can't be had.
    if (owned_by_someone_else(artist) || fold_key(text_of(member(artist, "name"))) != key) continue;
    const auto* id = member(artist, "id");
    if (!id || !id->is_string()) return {};
    const auto page = service_artist_page(context, id->get_ref<const std::string&>());
    return page ? array_of(*page, "albums") : std::vector<nlohmann::json>{};
  }
  return {};
}

}  // namespace

std::optional<nlohmann::json> merged_artist_detail(const ListingContext& context, std::string_view artist_id) {
  const LinkIndex index = load_link_index(context);
  const bool local = is_local_id(artist_id);
  std::optional<nlohmann::json> detail;
  if (local) {
    // This hold ends with the block, because same_named_local_albums takes the lock itself and the
    // service must be asked without it.
    auto hold = context.library->conn.lock();
    detail = artist_detail(hold.db(), artist_id);
  } else {
    detail = service_artist_page(context, artist_id);
    // Returning here, before any merging, keeps local albums and place marks out of another
    // member's page.
    if (detail && member(*detail, "artist") && owned_by_someone_else(*member(*detail, "artist"))) return detail;
  }
  if (!detail) return std::nullopt;

  const nlohmann::json* artist = member(*detail, "artist");
  const std::string key = fold_key(text_of(artist ? member(*artist, "name") : nullptr));
  auto local_albums = same_named_local_albums(context, key);
  // An online artist's page already brought its albums, while a local artist needs a search of the
  // online library by name.
  auto service_albums = local ? same_named_service_albums(context, key) : array_of(*detail, "albums");

  std::vector<nlohmann::json> albums;
  albums.reserve(service_albums.size() + local_albums.size());
  // Ids already listed. Service albums enter first, so a local album with the same id is passed
  // over, as is one reached through two local artists.
  std::unordered_set<std::string> taken;
  for (auto& album : service_albums) {
    if (album_fully_linked(index, album)) continue;  // its local copy stands for it
    mark_service_album(album, index);
    taken.insert(text_of(member(album, "id")));
    albums.push_back(std::move(album));
  }
  for (auto& album : local_albums) {
    if (!taken.insert(text_of(member(album, "id"))).second) continue;
    mark_local_album(album, index);
    albums.push_back(std::move(album));
  }
  sort_albums_by_year(albums);

  // Indexing creates the member as null when the page has none, and the next line makes it an
  // object so that the fields can be set.
  auto& record = (*detail)["artist"];
  if (!record.is_object()) record = nlohmann::json::object();
  // The count covers the merged list and must be read before the albums are moved into the reply.
  record["albumCount"] = albums.size();
  record["place"] = local ? "computer" : "kestle";
  (*detail)["albums"] = std::move(albums);
  return detail;
}

}  // namespace sonvella

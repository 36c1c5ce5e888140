/*
 * Builds the artist reply by comparing folded names from three sources: the service's artists, the
 * local tracks grouped by artist, and the saved offline albums. The name sets are filled first,
 * then every record gets its place from them, and only then does the place filter choose which
 * records to move into the reply. Artists of other household members are kept out of the name
 * matching, so they are never joined with local ones.
 */
#include "apps/desktop/library/merge/merged_artists.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/album_summaries.h"
#include "apps/desktop/library/api/artist_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/listing_query.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/merge/sort_orders.h"
#include "apps/desktop/library/tags/grouping.h"
#include "apps/desktop/service/offline_index.h"
#include "common/text.h"

namespace sonvella {
namespace {

using NameSet = std::unordered_set<std::string>;

// The folded name and the date stay beside the record, so matching and sorting need not read them
// back from the JSON.
struct LocalArtist {
  nlohmann::json record;
  std::string folded_name;
  std::int64_t newest_added = 0;  // orders the "recent" listing
};

// An artist without a text name gives the empty string instead of being skipped, so the caller's
// list of names stays in step with its list of artists.
std::string folded_name(const nlohmann::json& artist) {
  if (!artist.is_object()) return {};
  const auto name = artist.find("name");
  return name != artist.end() && name->is_string() ? fold_key(name->get_ref<const std::string&>()) : std::string();
}

// Setting a member on JSON text, a number or an array would throw, so such entries pass through
// unmarked.
void set_place(nlohmann::json& record, const char* place) {
  if (record.is_object()) record["place"] = place;
}

std::vector<nlohmann::json> service_artists(const ListingContext& context, const std::optional<std::string>& query) {
  auto answer = fetch_server_json(context, server_path_with_query("/api/library/artists", query, {}));
  std::vector<nlohmann::json> artists;
  // With no usable answer the list is empty, and the merged listing goes on with the local artists
  // alone.
  if (!answer || !answer->is_object()) return artists;
  const auto list = answer->find("artists");
  if (list == answer->end() || !list->is_array()) return artists;
  artists.reserve(list->size());
  for (auto& artist : *list) artists.push_back(std::move(artist));
  return artists;
}

// One matching track is enough for the artist to pass. The filter must already be trimmed and
// lower-cased, as genre_filter gives it, and a track without a genre never matches.
bool some_genre_matches(const TrackRowGroup& rows, const std::string& filter) {
  return std::ranges::any_of(rows, [&](const TrackRow& row) {
    return row.genre && unicode_lower(trim_unicode_space(*row.genre)) == filter;
  });
}

// Every local artist that passes the genre filter, in no particular order. Takes the library lock.
std::vector<LocalArtist> local_artists(const ListingContext& context, const std::optional<std::string>& genre) {
  auto hold = context.library->conn.lock();
  const auto rows = query_tracks(hold.db(), "", {}, RowFields::for_albums);
  // The groups refer to the rows instead of copying them, so the rows must outlive them.
  const auto groups = group_rows_by(rows, &TrackRow::artist_id);
  const auto starred = starred_ids(hold.db());
  std::vector<LocalArtist> artists;
  artists.reserve(groups.size());
  for (const auto& group : groups) {
    if (genre && !some_genre_matches(group, *genre)) continue;
    const std::string& id = group.front().get().artist_id;
    // The date starts from the first track rather than from zero and rises to the latest one:
    // tracks added at 100, 300 and 200 give 300.
    LocalArtist artist{local_artist_record(id, group, starred.contains(id)), {}, group.front().get().added_at};
    for (const TrackRow& row : group) artist.newest_added = std::max(artist.newest_added, row.added_at);
    // The first track's album artist speaks for the whole group, which shares one artist id.
    artist.folded_name = fold_key(group.front().get().album_artist);
    artists.push_back(std::move(artist));
  }
  return artists;
}

// Folded names of the artists on the session's saved albums; without a session nothing counts as
// saved.
NameSet offline_artist_names(const ListingContext& context) {
  NameSet names;
  if (!context.session) return names;
  for (const auto& album : read_offline_albums(context.app, *context.session)) names.insert(fold_key(album.artist));
  return names;
}

}  // namespace

nlohmann::json merged_artists(const ListingContext& context, const std::optional<std::string>& query) {
  const bool recent = parse_query_string(query, "sort") == "recent";
  const PlaceFilter place = place_filter(query);
  auto service = service_artists(context, query);
  const auto answer = [](std::vector<nlohmann::json>&& artists) {
    return nlohmann::json{{"artists", std::move(artists)}};
  };
  // The household listing is settled before the place filter is looked at: it keeps the service's
  // order and never reads the local library.
  if (household_listing(query)) {
    for (auto& artist : service) set_place(artist, "kestle");
    return answer(std::move(service));
  }

  auto local = local_artists(context, genre_filter(query));
  const NameSet offline = offline_artist_names(context);
  // The names are gathered from both sides before any place is set, since each side's place
  // depends on the other's names.
  NameSet on_computer;  // L
  on_computer.reserve(local.size());
  for (const auto& artist : local) on_computer.insert(artist.folded_name);
  NameSet own_online;  // S
  std::vector<std::string> service_names;
  service_names.reserve(service.size());
  for (const auto& artist : service) {
    // The name at each position belongs to the service artist at the same position, which lets the
    // later loops look it up without folding again.
    service_names.push_back(folded_name(artist));
    if (!owned_by_someone_else(artist)) own_online.insert(service_names.back());
  }

  for (std::size_t i = 0; i < service.size(); ++i) {
    const auto& name = service_names[i];
    // An own online artist counts as here through a local track or a saved album alike. Another
    // member's artist stays online only, even when the name matches.
    const bool here = !owned_by_someone_else(service[i]) && (on_computer.contains(name) || offline.contains(name));
    set_place(service[i], here ? "both" : "kestle");
  }
  for (auto& artist : local) artist.record["place"] = own_online.contains(artist.folded_name) ? "both" : "computer";

  std::vector<nlohmann::json> chosen;
  switch (place) {
    case PlaceFilter::kestle:
      // Artists marked as being on both sides stay in this listing, in the service's order.
      return answer(std::move(service));
    case PlaceFilter::computer:
      chosen.reserve(local.size());
      for (auto& artist : local) chosen.push_back(std::move(artist.record));
      // An online artist saved offline here stands for its name when no local artist carries it.
      for (std::size_t i = 0; i < service.size(); ++i) {
        const auto& name = service_names[i];
        // The check against local names keeps an artist from being listed twice, as its local
        // record is already in the list.
        if (!owned_by_someone_else(service[i]) && offline.contains(name) && !on_computer.contains(name))
          chosen.push_back(std::move(service[i]));
      }
      break;
    case PlaceFilter::all: {
      // A local artist with the name of one of the user's own online artists is listed as that one.
      std::erase_if(local, [&](const LocalArtist& artist) { return own_online.contains(artist.folded_name); });
      if (recent) {
        // Newest first, so an artist with 300 comes before one with 200, and equal dates keep
        // their earlier order. The service's artists follow as a block, in the order they came.
        std::ranges::stable_sort(local, std::greater<>(), &LocalArtist::newest_added);
        chosen.reserve(local.size() + service.size());
        for (auto& artist : local) chosen.push_back(std::move(artist.record));
        for (auto& artist : service) chosen.push_back(std::move(artist));
        return answer(std::move(chosen));
      }
      chosen = std::move(service);
      chosen.reserve(chosen.size() + local.size());
      for (auto& artist : local) chosen.push_back(std::move(artist.record));
      break;
    }
  }
  // The local and online records were appended one block after the other, so the name order has to
  // be made over the joined list.
  if (!recent) sort_artist_records_by_name(chosen);
  return answer(std::move(chosen));
}

}  // namespace sonvella

/*
 * Builds the album reply by asking the service, dropping or marking its albums with the help of
 * the link index, then appending the local albums. A listing of the online library alone returns
 * early in the service's own order. The joined listings fetch without a limit, because sorting and
 * cutting must come last, over both sides together.
 */
#include "apps/desktop/library/merge/merged_albums.h"

#include "apps/desktop/library/merge/listing_query.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/merge/sort_orders.h"

namespace sonvella {
namespace {

// The service's albums; with `without_limit` every album (the page's limit is applied here).
std::vector<nlohmann::json> fetch_server_albums_page(const ListingContext& context,
                                                     const std::optional<std::string>& query, bool without_limit) {
  // A limit applied by the service would cut its list before linked albums are dropped and local
  // ones join, so the joined page could miss albums that belong in it.
  const QueryReplacements replacements = without_limit ? QueryReplacements{{"limit", ""}} : QueryReplacements{};
  auto answer = fetch_server_json(context, server_path_with_query("/api/library/albums", query, replacements));
  std::vector<nlohmann::json> albums;
  if (answer && answer->is_object()) {
    // The answer is this request's own copy of the cached one: its albums move, not copy.
    const auto list = answer->find("albums");
    if (list != answer->end() && list->is_array()) albums = std::move(list->get_ref<nlohmann::json::array_t&>());
  }
  remember_album_art_flags(albums);
  return albums;
}

}  // namespace

nlohmann::json merged_albums(const ListingContext& context, const std::optional<std::string>& query) {
  const PlaceFilter place = place_filter(query);
  const bool household = household_listing(query);
  const auto genre = genre_filter(query);
  const std::string sort = parse_query_string(query, "sort").value_or("name");
  const auto limit = unsigned_number(parse_query_string(query, "limit"));
  const LinkIndex index = load_link_index(context);

  std::vector<nlohmann::json> albums;
  if (place == PlaceFilter::kestle) {
    albums = fetch_server_albums_page(context, query, false);
    for (auto& album : albums) mark_service_album(album, index);
    return nlohmann::json{{"albums", std::move(albums)}};
  }
  // This pair of filters leaves nothing to list, so the service isn't asked.
  if (place == PlaceFilter::computer && household) return nlohmann::json{{"albums", nlohmann::json::array()}};

  for (auto& album : fetch_server_albums_page(context, query, true)) {
    const bool own = !owned_by_someone_else(album);
    const bool fully_linked = album_fully_linked(index, album);
    // Another household member's album stays listed even when fully linked.
    if (place == PlaceFilter::all && own && fully_linked) continue;  // its local album stands for it
    if (place == PlaceFilter::computer) {
      // The kind checks come first because reading a missing or non-text id as a string would
      // throw.
      const bool saved_here = album.is_object() && album.contains("id") && album["id"].is_string() &&
                              index.offline_album_ids.contains(album["id"].get<std::string>());
      if (!own || !saved_here || fully_linked) continue;
    }
    mark_service_album(album, index);
    albums.push_back(std::move(album));
  }
  if (!(place == PlaceFilter::all && household)) {
    for (auto& album : local_albums_filtered(context, index, genre)) albums.push_back(std::move(album));
  }
  sort_album_records(albums, sort);
  // Comparing before resizing means the list only shrinks and the cast can't lose digits: limit 50
  // cuts 120 albums to 50 and leaves 30 as they are, and limit 0 gives an empty list.
  if (limit && albums.size() >= *limit) albums.resize(static_cast<std::size_t>(*limit));
  return nlohmann::json{{"albums", std::move(albums)}};
}

}  // namespace sonvella

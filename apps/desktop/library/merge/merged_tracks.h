// The songs list of the library page: the online library's tracks and the local tracks merged into
// one list in the requested order, each with its place, one page at a time with a total. The
// service's listing is read in pages of 500, only as far as the requested page needs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/merge/sort_orders.h"

namespace sonvella {

// {"total", "tracks"} for GET /api/library/tracks with the page's query (or, for the online-only
// and household listings, the service's own answer with places). Never fails. Takes the library
// lock for its reads only and asks the service without holding it.
nlohmann::json merged_tracks(const ListingContext& context, const std::optional<std::string>& query);

// True when every word occurs in the record's lower-cased `title`, `artist` or `album` (each word
// within one member); true for no words, false for a record that isn't an object.
bool words_match(const nlohmann::json& record, const std::vector<std::string>& words);

// The local track records of the rows, in order, each marked with its place.
std::vector<nlohmann::json> local_track_json(const LinkIndex& index, const std::vector<TrackRow>& rows);

// The rows whose `column` (one of the program's own column names) holds one of the values, in
// table order, read as `fields` says. The caller holds the library lock.
std::vector<TrackRow> track_rows_where_in(sql::Database& conn, std::string_view column,
                                          const std::vector<std::string>& values,
                                          RowFields fields = RowFields::whole);
// The rows of these track ids, in the order of the ids; ids without a readable row are left out.
// The caller holds the library lock.
std::vector<TrackRow> track_rows_by_ids(sql::Database& conn, const std::vector<std::string>& ids);

// The members of a local track that its place in a listing depends on. The listing reads these of
// every track, and whole rows only for the tracks of its page.
struct TrackListingFields {
  std::string id, title, artist, album, album_artist, album_id;
  std::optional<std::string> genre;
  std::optional<std::int64_t> track_no, disc_no;
  std::int64_t added_at = 0;
};
TrackListingFields track_listing_fields(const TrackRow& row);

// The same key `track_sort_key` gives the track's record, computed without building the record.
TrackSortKey track_row_sort_key(const TrackListingFields& track, std::string_view sort);

}  // namespace sonvella

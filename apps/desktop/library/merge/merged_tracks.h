// The songs list of the library page: the online library's tracks and the local tracks merged into
// one list in the requested order, each with its place, one page at a time with a total. The
// service's listing is read in pages of 500, only as far as the requested page needs.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/local_api.h"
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

// The same key `track_sort_key` gives the row's record, computed from the row without building
// the record (the listing sorts the whole library but builds records only for its page).
TrackSortKey track_row_sort_key(const TrackRow& row, std::string_view sort);

}  // namespace sonvella

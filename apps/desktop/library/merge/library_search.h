// The library part of the search page: artists, albums and tracks whose names hold the search
// text, from the service's library search and from the local tracks, each thing listed once and
// every album and track with its place.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// The service's answer to GET /api/library/search with its `artists`, `albums` and `tracks`
// replaced by the merged lists (an empty answer when the service gives none). Never fails. Takes
// the library lock for its reads only and asks the service without holding it.
nlohmann::json search_library(const ListingContext& context, const std::optional<std::string>& query);

// `fold_key` of each artist record's `name` (the empty text when missing or not text).
std::set<std::string, std::less<>> service_artist_names(const nlohmann::json& artists);

// The LIKE pattern (escape character "\") that finds every row holding the lower-cased search
// text: backslashes, "%" and "_" stand for themselves, and each character outside ASCII matches
// any one character, because SQLite folds only A to Z; the exact full lower-case test follows.
std::string local_search_pattern(std::string_view search_text);

}  // namespace sonvella

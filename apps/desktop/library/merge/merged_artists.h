// The artist list of the library page: the online library's artists and the local artists in one
// list, matched by folded name so an artist on both sides is listed once, each with its place.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// {"artists": [...]} for GET /api/library/artists with the page's query; never fails. Asks the
// service before it takes the library lock, holds the lock for the read of the tracks and stars
// only, and reads the saved offline albums after releasing it.
nlohmann::json merged_artists(const ListingContext& context, const std::optional<std::string>& query);

}  // namespace sonvella

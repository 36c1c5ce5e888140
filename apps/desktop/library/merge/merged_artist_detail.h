// An artist's page joining both sides: the artist's own record (local or online) with the albums
// of every same-named local artist and of the same-named artist in the user's online library.
#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// {"artist": {... "albumCount", "place"}, "albums": [...]} for GET /api/library/artists/ID, the
// albums marked with their places and ordered by year. None for a local id no track carries, and
// for an online id whose page the service didn't give as a JSON object. An online artist of another
// household member comes back exactly as the service sent it. Never holds the library lock while
// asking the service.
std::optional<nlohmann::json> merged_artist_detail(const ListingContext& context, std::string_view artist_id);

}  // namespace sonvella

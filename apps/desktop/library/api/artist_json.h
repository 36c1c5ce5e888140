// The page of a local artist (the tracks sharing one `artist_id`): `LocalArtistJson` and the
// records of the artist's albums, sorted by year.
#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/sqlite.h"

namespace sonvella {

// {"artist": LocalArtistJson, "albums": [LocalAlbumJson…]}, or none when no track has that
// artist id. The caller holds the library lock.
std::optional<nlohmann::json> artist_detail(sql::Database& conn, std::string_view artist_id);

}  // namespace sonvella

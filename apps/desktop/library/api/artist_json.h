// Local artists (the tracks sharing one `artist_id`): `LocalArtistJson`, the one record of a local
// artist, and the artist's page with the records of its albums sorted by year.
#pragma once
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// `LocalArtistJson` of the artist's rows in query order (at least one): the name and the album
// with art from the first rows that have them, the number of distinct albums, the newest `mtime`.
// Pure; any thread.
nlohmann::json local_artist_record(std::string_view artist_id,
                                   const std::vector<std::reference_wrapper<const TrackRow>>& rows, bool starred);

// {"artist": LocalArtistJson, "albums": [LocalAlbumJson…]}, or none when no track has that
// artist id. The caller holds the library lock.
std::optional<nlohmann::json> artist_detail(sql::Database& conn, std::string_view artist_id);

}  // namespace sonvella

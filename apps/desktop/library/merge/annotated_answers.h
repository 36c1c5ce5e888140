// Places added to service answers that pass through the local library API (the listening
// history, a playlist, an online album's page) and to a local album's page; and the plain album
// and artist records of local ids that the library search builds its answer from.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// Each annotation builds the request's link index (taking the library lock for its reads only)
// and marks the records it finds in place; members of an unexpected JSON type are left alone.
// `days[].albums[].album`.
void annotate_history(const ListingContext& context, nlohmann::json& answer);
// `tracks[]`.
void annotate_playlist_tracks(const ListingContext& context, nlohmann::json& answer);
// `album` and `tracks[]`.
void annotate_server_album_detail(const ListingContext& context, nlohmann::json& answer);

using Annotation = void (*)(const ListingContext&, nlohmann::json&);

// The service's answer to a GET of `path_with_query` for the signed-in account, kept as the
// path's stored copy and annotated; none when there is no session, no answer, a status other
// than 200 or a body that isn't JSON (the router then forwards the request itself). A body that
// isn't JSON never replaces the stored copy. Blocks on the network without holding any lock.
std::optional<nlohmann::json> fetch_annotated_answer(const ListingContext& context, const std::string& path_with_query,
                                                     Annotation annotate);

// {"album", "tracks", "savingFiles"} of a local album with places; none when no track has that
// album id. Takes the library lock for the read and marks without it.
std::optional<nlohmann::json> local_album_detail_json(const ListingContext& context, std::string_view album_id);

// The `album` (or `artist`) member of each id's local detail, in the order of the ids; ids the
// library doesn't have are skipped. Marks nothing. The caller holds the library lock.
std::vector<nlohmann::json> local_album_records(sql::Database& conn, const std::vector<std::string>& album_ids);
std::vector<nlohmann::json> local_artist_records(sql::Database& conn, const std::vector<std::string>& artist_ids);

}  // namespace sonvella

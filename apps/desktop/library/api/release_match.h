// MusicBrainz matching of local albums: the bodies the service's release find and plan endpoints
// take, the application of a plan to the album's files through the safe tag edit, and the album's
// match state (`AlbumMatchState`) from the `matches` rows of its newest edit.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/edit/tag_edit.h"

namespace sonvella {

struct Library;

// From the rows in album order (at least one): "artist", "name", "tracks", "year". Pure.
nlohmann::json release_plan_body(const std::vector<TrackRow>& rows);
// The plan body with "id" removed from every track, and "query" when given. Pure.
nlohmann::json release_find_body(const std::vector<TrackRow>& rows, const std::optional<std::string>& query);

// Writes the plan into the album's files (a cover only when given) and records the release under
// the edit's id. The album id of its first track afterwards, or "Album not found" or the safe
// edit's sentence. The caller holds no lock.
std::expected<std::string, std::string> apply_release_match(Library& library, std::string_view album_id,
                                                            const nlohmann::json& plan, CoverBytes cover);

// `AlbumMatchState`; never fails (failed reads count as no data). Takes the library lock.
nlohmann::json album_match_state(Library& library, std::string_view album_id);

}  // namespace sonvella

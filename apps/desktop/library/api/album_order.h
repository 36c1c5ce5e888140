// The orders local albums are shown in: an album's tracks in album order (disc, track number,
// path) and album records by year. Pure and stable.
#pragma once
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"

namespace sonvella {

// Disc number ascending (absent counts as 1), then track number (absent counts as 9999), then
// path compared byte by byte. Stable.
bool precedes_in_album_order(const TrackRow& a, const TrackRow& b);
void sort_track_rows_in_album_order(std::vector<TrackRow>& rows);
void sort_track_refs_in_album_order(std::vector<std::reference_wrapper<const TrackRow>>& rows);
// By path compared byte by byte. Stable.
void sort_track_rows_by_path(std::vector<TrackRow>& rows);

// Stable, by `year` ascending; a missing, null or non-integer year (or one above the signed 64-bit
// range) sorts after every year.
void sort_albums_by_year(std::vector<nlohmann::json>& albums);

}  // namespace sonvella

// The JSON record of a local track, shaped like the service's track records and marked as being on
// this computer, with the quality badge and the UTC time text that album records share.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"

namespace sonvella {

// "FLAC 16/44.1" for files that keep every sample with a known depth and rate, else "MP3 320"
// (the bit rate snapped to a standard value when close enough), else the codec name alone.
std::string badge_label(std::string_view suffix, bool keeps_every_sample, std::optional<std::int64_t> bit_depth,
                        std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> bit_rate);

// "audio/mpeg" for "mp3" … ; "audio/aiff" for anything the table doesn't know.
std::string_view content_type_for_suffix(std::string_view suffix);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SS.000Z" (proleptic Gregorian, UTC; days by floor division).
std::string utc_time_text(std::int64_t seconds);

// `LocalTrackJson`: a generic object (keys sorted). Never fails.
nlohmann::json track_json(const TrackRow& row);

}  // namespace sonvella

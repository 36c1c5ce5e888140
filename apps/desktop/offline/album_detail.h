// The service's album answer as an offline save reads it: the album's summary and its tracks.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/service/session.h"

namespace sonvella {

struct StrictJson;

// One track of the album answer.
struct TrackItem {
  std::string id;
  std::string suffix;
  bool can_download = false;
  std::uint64_t size = 0;
  std::string title;
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
};

struct AlbumDetail {
  AlbumSummary album;
  std::vector<TrackItem> tracks;
};

// A track given as an object (unknown keys skipped, a key twice fails "duplicate field `x`") or as
// an array in field order (at least `id` and `suffix`). Failure: the reader's reason.
std::expected<TrackItem, std::string> read_track_item(const nlohmann::json& value, const nlohmann::json::json_pointer& at,
                                                      const StrictJson* source);
// The whole answer {album, tracks}. Failure: the reason followed by " at line L column C".
std::expected<AlbumDetail, std::string> read_album_detail(std::string_view body);

// True for a track the save fetches: downloadable, and an id of 1 to 64 ASCII letters and digits.
bool is_downloadable(const TrackItem& track);
// Also used for album ids the page asks to save.
bool is_plain_id(std::string_view id);

}  // namespace sonvella

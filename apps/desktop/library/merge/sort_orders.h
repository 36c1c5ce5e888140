// The orders of the merged listings: the keys of album, artist, genre and track records (byte
// order of UTF-8 after folding; no year last in both directions) and the stable sorts that use
// them. Every key is computed once per record, never once per comparison. Pure; any thread.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonvella {

// `fold_key` of "name"; empty when missing or not text.
std::string json_name_key(const nlohmann::json& record);
// "artist" without its leading article, lower-cased; empty when missing.
std::string name_sort_key(const nlohmann::json& record);
// ("name" without its leading article, lower-cased; "id").
std::pair<std::string, std::string> json_name_sort_key(const nlohmann::json& record);
// "year" when it is a JSON integer within the signed 64-bit range; else none.
std::optional<std::int64_t> json_year(const nlohmann::json& record);
// `fold_key` of "genre" (also when empty); U+10FFFF when missing or not text, after every genre.
std::string album_genre_key(const nlohmann::json& record);

struct TrackSortKey {
  std::string first, second, third;
  std::int64_t disc = 0;
  std::int64_t track = 0;
  std::string id;
  auto operator<=>(const TrackSortKey&) const = default;
};
// What a track's place in a listing depends on, taken from its record or from its row.
struct TrackOrderFields {
  std::string_view title, album_artist, album, album_id;
  std::string_view genre;  // empty when there is none
  std::optional<std::int64_t> disc_no, track_no;
  std::string_view created_at;  // only the "recent" order reads it
  std::string_view id;
};
// The six-part key of a track for the listing's `sort` value ("album", "genre", "artist", "recent",
// anything else by title).
TrackSortKey track_sort_key(const TrackOrderFields& track, std::string_view sort);
// The same of a track record.
TrackSortKey track_sort_key(const nlohmann::json& record, std::string_view sort);

// Album orders "name" (also any unknown value), "artist", "recent", "year", "genre".
void sort_album_records(std::vector<nlohmann::json>& albums, std::string_view sort);
// Genre entries by their lower-cased name.
void sort_genre_entries(std::vector<nlohmann::json>& genres);
// Artist records by (name without article, id).
void sort_artist_records_by_name(std::vector<nlohmann::json>& artists);
// Track orders; "recent" reverses the whole comparison.
void sort_track_records(std::vector<nlohmann::json>& tracks, std::string_view sort);

}  // namespace sonvella

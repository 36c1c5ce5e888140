// Album regrouping: recomputes every track's local album and artist id from its album artist,
// album title and the year that counts.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/library/sqlite.h"

namespace sonvella {

// Caller holds the library lock for the whole call. Writes only rows whose ids change, all in one
// transaction; the database error's text on failure (nothing is then changed).
std::expected<void, std::string> regroup_tracks(sql::Database& db);

// The local album id of a group (folded album artist and album title, the year that counts as text,
// empty for none) and the local artist id of a folded album artist.
std::string grouped_album_id(std::string_view folded_artist, std::string_view folded_album,
                             std::string_view year_text);
std::string grouped_artist_id(std::string_view folded_artist);

// The ids regrouping gives a track that has its own year: they depend on that track alone, so a
// new row can be written with them and regrouping leaves it as it is. None without a year (the
// group's smallest year counts, known only once every row is there). Takes no lock.
struct GroupedIds {
  std::string album_id;
  std::string artist_id;
};
std::optional<GroupedIds> grouped_ids_of_dated_track(std::string_view album_artist, std::string_view album,
                                                     std::optional<std::int64_t> year);

}  // namespace sonvella

/*
 * Builds the JSON for a local artist from its track rows. The page query reads the rows once, then
 * uses them both for the album summaries and for the artist record, so the row vector has to stay
 * alive and unchanged until both are built.
 */
#include "apps/desktop/library/api/artist_json.h"

#include <algorithm>
#include <unordered_set>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/album_summaries.h"

namespace sonvella {

nlohmann::json local_artist_record(std::string_view artist_id,
                                   const std::vector<std::reference_wrapper<const TrackRow>>& rows, bool starred) {
  // Stays null when no row has art. Reading `rows.front()` below is why the rows must not be
  // empty.
  nlohmann::json art_album_id = nullptr;
  std::int64_t art_version = rows.front().get().mtime;
  std::unordered_set<std::string_view> albums;
  for (const TrackRow& row : rows) {
    if (art_album_id.is_null() && row.has_art) art_album_id = row.album_id;
    // Rows with mtimes 100, 300 and 200 give 300, so a change to any one track raises the version.
    art_version = std::max(art_version, row.mtime);
    albums.insert(row.album_id);
  }
  return nlohmann::json{
      {"id", artist_id},
      {"name", rows.front().get().album_artist},
      {"albumCount", albums.size()},
      {"artAlbumId", std::move(art_album_id)},
      {"artVersion", art_version},
      {"starred", starred},
      {"owner", nullptr},
      {"location", "computer"},
  };
}

std::optional<nlohmann::json> artist_detail(sql::Database& conn, std::string_view artist_id) {
  const auto rows = query_tracks(conn, "WHERE artist_id = ?1", {std::string(artist_id)});
  if (rows.empty()) return std::nullopt;
  const auto starred = starred_ids(conn);
  // The groups hold references into `rows`, not copies.
  const auto groups = group_rows_by_album(rows);
  auto albums = artist_album_summaries(conn, groups, starred);
  sort_albums_by_year(albums);
  auto artist = local_artist_record(artist_id, TrackRowGroup(rows.begin(), rows.end()),
                                    starred.contains(artist_id));
  return nlohmann::json{{"artist", std::move(artist)}, {"albums", std::move(albums)}};
}

}  // namespace sonvella

#include "apps/desktop/library/api/artist_json.h"

#include <algorithm>
#include <unordered_map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/album_order.h"

namespace sonvella {

std::optional<nlohmann::json> artist_detail(sql::Database& conn, std::string_view artist_id) {
  auto rows = query_tracks(conn, "WHERE artist_id = ?1", {std::string(artist_id)});
  if (rows.empty()) return std::nullopt;

  nlohmann::json art_album_id = nullptr;
  std::int64_t art_version = rows.front().mtime;
  for (const auto& row : rows) {
    if (art_album_id.is_null() && row.has_art) art_album_id = row.album_id;
    art_version = std::max(art_version, row.mtime);
  }
  const std::string name = rows.front().album_artist;

  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<TrackRow>> groups;
  for (auto& row : rows) {
    const auto [found, added] = group_of.try_emplace(row.album_id, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(std::move(row));
  }
  const auto starred = starred_ids(conn);
  const auto online = load_album_online_view(conn);
  std::vector<nlohmann::json> albums;
  for (const auto& group : groups)
    albums.push_back(album_json(group, starred.contains(group.front().album_id), online ? &*online : nullptr));
  sort_albums_by_year(albums);

  nlohmann::json artist = {
      {"id", artist_id},
      {"name", name},
      {"albumCount", albums.size()},
      {"artAlbumId", art_album_id},
      {"artVersion", art_version},
      {"starred", starred.contains(artist_id)},
      {"owner", nullptr},
      {"location", "computer"},
  };
  return nlohmann::json{{"artist", std::move(artist)}, {"albums", std::move(albums)}};
}

}  // namespace sonvella

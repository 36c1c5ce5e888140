/*
 * Splits track rows into groups by a chosen id field and builds one album record per non-empty
 * group, in the groups' order.
 */
#include "apps/desktop/library/api/album_summaries.h"

#include <string_view>
#include <unordered_map>

#include "apps/desktop/library/api/album_json.h"

namespace sonvella {

std::vector<TrackRowGroup> group_rows_by(const std::vector<TrackRow>& rows, std::string TrackRow::*id) {
  // The returned groups refer into `rows`, which must outlive them.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<TrackRowGroup> groups;
  for (const auto& row : rows) {
    // Ids A, B, A make groups 0 and 1, with both A rows in group 0.
    const auto [found, added] = group_of.try_emplace(row.*id, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(std::cref(row));
  }
  return groups;
}

std::vector<nlohmann::json> artist_album_summaries(sql::Database& conn, const std::vector<TrackRowGroup>& groups,
                                                   const std::set<std::string, std::less<>>& starred) {
  const auto online = load_album_online_view(conn);
  std::vector<nlohmann::json> records;
  records.reserve(groups.size());
  for (const auto& group : groups) {
    if (group.empty()) continue;
    // The first row's album id decides the star for the whole group.
    records.push_back(album_json(group, starred.contains(group.front().get().album_id), online ? &*online : nullptr));
  }
  return records;
}

}  // namespace sonvella

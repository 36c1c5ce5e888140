// The records of local albums built from track rows already grouped by album (an artist's albums
// come through here; the whole library's list builds them album by album as it reads, to hold
// one album's rows at a time).
#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"

namespace sonvella {

// Rows sharing one id (of an album or an artist), in the order they were read. The rows are
// borrowed: whoever groups them keeps them alive for as long as the groups are used.
using TrackRowGroup = std::vector<std::reference_wrapper<const TrackRow>>;

// Groups rows by one of their id members (an empty id is a group like any other): groups in
// first-seen order, rows in their given order within each.
std::vector<TrackRowGroup> group_rows_by(const std::vector<TrackRow>& rows, std::string TrackRow::*id);
inline std::vector<TrackRowGroup> group_rows_by_album(const std::vector<TrackRow>& rows) {
  return group_rows_by(rows, &TrackRow::album_id);
}

// `LocalAlbumJson` of each group, starred when its album id is in `starred`, in the groups' order.
// Reads the account's links and upload queue once for all groups; only reads the groups (an
// artist's page keeps its rows for the artist record). The caller holds the library lock.
std::vector<nlohmann::json> artist_album_summaries(sql::Database& conn, const std::vector<TrackRowGroup>& groups,
                                                   const std::set<std::string, std::less<>>& starred);

}  // namespace sonvella

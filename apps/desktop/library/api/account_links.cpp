#include "apps/desktop/library/api/account_links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "apps/desktop/library/database/change_mark.h"

namespace sonvella {
namespace {

AccountLinks read_account_links(sql::Database& db, const std::string& account) {
  AccountLinks index;
  // (local track, online track) sorted as the maps keep them, so that each insertion lands at
  // the map's end; and an online track linked from two local copies maps back to the first.
  std::vector<std::pair<std::string, std::string>> links;
  if (auto statement = db.prepare("SELECT track_id, server_track_id FROM links WHERE account = ?1")) {
    statement->bind(1, account);
    while (statement->step().value_or(false)) links.emplace_back(statement->text(0), statement->text(1));
  }
  std::sort(links.begin(), links.end());
  for (auto& [track, service_track] : links) {
    const auto link =
        index.service_of_track.insert_or_assign(index.service_of_track.end(), std::move(track), std::move(service_track));
    index.track_of_service.try_emplace(link->second, link->first);
  }
  // Distinct online tracks: two local copies of one online track never make an album look
  // fully linked while another of its tracks is online only. Only links of tracks the library
  // holds count: a file saved offline but not yet scanned, or one of a removed folder, has no
  // local album that could stand for the online one.
  if (auto statement = db.prepare(
          "SELECT l.server_album_id, count(DISTINCT l.server_track_id) FROM links l JOIN tracks t ON t.id = l.track_id\n"
          "WHERE l.account = ?1 AND l.server_album_id != '' GROUP BY l.server_album_id")) {
    statement->bind(1, account);
    while (statement->step().value_or(false))
      index.linked_tracks_by_album.insert_or_assign(statement->text(0),
                                                    static_cast<std::uint64_t>(statement->integer(1)));
  }
  if (auto statement = db.prepare(
          "SELECT t.album_id, min(l.server_album_id) FROM links l JOIN tracks t ON t.id = l.track_id\n"
          "WHERE l.account = ?1 AND l.server_album_id != '' GROUP BY t.album_id")) {
    statement->bind(1, account);
    while (statement->step().value_or(false))
      index.service_album_by_local.insert_or_assign(statement->text(0), statement->text(1));
  }
  return index;
}

// The links and the tracks (for the local album of each linked track) they were read from.
struct LinksKey {
  TablesMark mark;
  std::string account;
  friend bool operator==(const LinksKey&, const LinksKey&) = default;
};

LatestDerived<LinksKey, AccountLinks>& latest_links() {
  static LatestDerived<LinksKey, AccountLinks> latest;
  return latest;
}

// The tracks matter to the links only through the album of each linked track: changes of tracks
// that kept each linked track's id and album (an edit of other tags, anything done to unlinked
// tracks) leave the index as it was.
bool tracks_left_links_as_they_were(sql::Database& db, const LinksKey& kept, const AccountLinks& links,
                                    const LinksKey& key) {
  if (kept.mark.whole || key.mark.whole || kept.account != key.account) return false;
  constexpr auto tracks = static_cast<std::size_t>(CountedTable::tracks);
  for (std::size_t table = 0; table < counted_table_count; ++table)
    if (table != tracks && kept.mark.counts[table] != key.mark.counts[table]) return false;
  constexpr std::size_t most_changes_followed = 1024;  // as many as the log keeps
  const auto changes = track_changes_between(db, kept.mark.counts[tracks], key.mark.counts[tracks],
                                             kept.mark.last_track_rowid, most_changes_followed);
  if (!changes) return false;
  const auto linked = [&](const std::optional<std::string>& track) {
    return track && links.service_of_track.contains(*track);
  };
  return std::all_of(changes->begin(), changes->end(), [&](const TrackChange& change) {
    const bool same = change.track_id == change.old_track_id && change.album_id == change.old_album_id;
    return same || (!linked(change.old_track_id) && !linked(change.track_id));
  });
}

}  // namespace

std::shared_ptr<const AccountLinks> account_links(sql::Database& db, const std::string& account) {
  const auto mark = tables_mark(db, {CountedTable::links, CountedTable::tracks});
  if (!mark) return std::make_shared<const AccountLinks>(read_account_links(db, account));
  LinksKey key{*mark, account};
  if (auto kept = latest_links().find(key)) return kept;
  if (const auto latest = latest_links().latest(); latest && tracks_left_links_as_they_were(db, latest->first, *latest->second, key)) {
    latest_links().keep(std::move(key), latest->second, false);
    return latest->second;
  }
  auto links = std::make_shared<const AccountLinks>(read_account_links(db, account));
  latest_links().keep(std::move(key), links);
  return links;
}

}  // namespace sonvella

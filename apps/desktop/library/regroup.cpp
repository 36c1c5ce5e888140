/*
 * Gives tracks that share a folded album artist, folded album title and counting year the same
 * hashed album id, in two passes over the tracks table. The first pass reads the rows into memory
 * and notes each group's smallest year; the second works out the ids, reusing those already made.
 * The second can't start earlier, because even the last row read may lower a group's year.
 */
#include "apps/desktop/library/regroup.h"

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "apps/desktop/library/grouping.h"
#include "apps/desktop/library/local_ids.h"

namespace sonvella {
namespace {

// The two ids are those stored now, kept to compare with the computed ones.
struct GroupedRow {
  std::int64_t rowid;
  std::string folded_artist;
  std::string folded_album;
  std::optional<std::int64_t> year;
  std::string album_id;
  std::string artist_id;
};

}  // namespace

std::expected<void, std::string> regroup_tracks(sql::Database& db) {
  auto select = db.prepare("SELECT rowid, album_artist, album, year, album_id, artist_id FROM tracks");
  if (!select) return std::unexpected(select.error());
  std::vector<GroupedRow> rows;
  // The smallest year of each (album artist, album) group; rows without a year join it.
  std::map<std::pair<std::string, std::string>, std::optional<std::int64_t>> group_years;
  for (;;) {
    auto step = select->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    GroupedRow row{select->integer(0), fold_key(select->text(1)), fold_key(select->text(2)),
                   select->is_null(3) ? std::nullopt : std::optional(select->integer(3)), select->text(4),
                   select->text(5)};
    auto& year = group_years[{row.folded_artist, row.folded_album}];
    // Rows with no year, 2003 and 1999 leave the group at 1999; a group without any year stays
    // empty.
    if (row.year && (!year || *row.year < *year)) year = row.year;
    rows.push_back(std::move(row));
  }

  // An early return from here on skips the commit, so a half-regrouped table isn't kept.
  sql::Transaction transaction(db);
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  auto update = db.prepare("UPDATE tracks SET album_id = ?1, artist_id = ?2 WHERE rowid = ?3");
  if (!update) return std::unexpected(update.error());
  // Ids of each (album artist, album, year) and album artist, made once.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> album_ids;
  std::map<std::string, std::string> artist_ids;
  for (const auto& row : rows) {
    const auto& group_year = group_years[{row.folded_artist, row.folded_album}];
    // A row's own year wins: of rows with 1999, 2003 and none, the undated one joins the 1999
    // album and 2003 stays an album of its own.
    const auto year = row.year ? row.year : group_year;
    const std::string year_text = year ? std::to_string(*year) : std::string();
    auto [album, new_album] = album_ids.try_emplace({row.folded_artist, row.folded_album, year_text});
    if (new_album)
      album->second = std::string(album_id_prefix) + local_id_hash({row.folded_artist, row.folded_album, year_text});
    auto [artist, new_artist] = artist_ids.try_emplace(row.folded_artist);
    if (new_artist) artist->second = std::string(artist_id_prefix) + local_id_hash({row.folded_artist});
    const std::string& album_id = album->second;
    const std::string& artist_id = artist->second;
    if (album_id == row.album_id && artist_id == row.artist_id) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    update->reset();
    update->bind(1, album_id).bind(2, artist_id).bind(3, row.rowid);
    if (auto done = update->run(); !done) return std::unexpected(done.error());
  }
  return transaction.commit();
}

}  // namespace sonvella

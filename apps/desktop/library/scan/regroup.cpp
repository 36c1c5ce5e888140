#include "apps/desktop/library/scan/regroup.h"

#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/tags/grouping.h"

namespace sonvella {
namespace {

struct UndatedRow {
  std::int64_t rowid;
  std::size_t group;
  std::string album_id;
  std::string artist_id;
};

struct IdUpdate {
  std::int64_t rowid;
  const std::string* album_id;
  const std::string* artist_id;
};

}  // namespace

const std::string& AlbumGroup::album_id(const std::optional<std::int64_t>& year_that_counts) {
  auto [found, added] = album_ids_.try_emplace(year_that_counts);
  if (added)
    found->second = grouped_album_id(*folded_artist_, *folded_album_,
                                     year_that_counts ? std::to_string(*year_that_counts) : std::string());
  return found->second;
}

const std::string& AlbumGroup::artist_id() {
  if (!artist_id_) artist_id_ = grouped_artist_id(*folded_artist_);
  return *artist_id_;
}

std::string grouped_album_id(std::string_view folded_artist, std::string_view folded_album,
                             std::string_view year_text) {
  return std::string(album_id_prefix) + local_id_hash({folded_artist, folded_album, year_text});
}

std::string grouped_artist_id(std::string_view folded_artist) {
  return std::string(artist_id_prefix) + local_id_hash({folded_artist});
}

GroupedIds grouped_ids_of_dated_track(std::string_view folded_artist, std::string_view folded_album,
                                      std::int64_t year) {
  return {grouped_album_id(folded_artist, folded_album, std::to_string(year)), grouped_artist_id(folded_artist)};
}

void InsertedGroups::note(std::string_view path, std::string_view folded_artist, std::string_view folded_album,
                          std::optional<std::int64_t> year) {
  ++rows_;
  // A folder's rows come one after another, so most rows are of the group of the row before.
  if (groups_.empty() || groups_[last_group_].folded_artist() != folded_artist ||
      groups_[last_group_].folded_album() != folded_album) {
    auto [found, added] =
        group_of_.try_emplace({std::string(folded_artist), std::string(folded_album)}, groups_.size());
    if (added) groups_.emplace_back(found->first.first, found->first.second);
    last_group_ = found->second;
  }
  if (!year) {
    undated_.push_back({std::string(path), last_group_});
    return;
  }
  auto& smallest = groups_[last_group_].year;
  if (!smallest || *year < *smallest) smallest = year;
}

std::expected<void, std::string> InsertedGroups::settle(sql::Database& db) {
  sql::Transaction transaction(db);
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  auto update = db.prepare("UPDATE tracks SET album_id = ?1, artist_id = ?2 WHERE path = ?3");
  if (!update) return std::unexpected(update.error());
  std::vector<std::size_t> written;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < undated_.size(); ++i) {
    const Undated& row = undated_[i];
    AlbumGroup& group = groups_[row.group];
    if (row.written && row.year_written == group.year) continue;
    update->reset();
    update->bind(1, group.album_id(group.year)).bind(2, group.artist_id()).bind(3, row.path);
    if (auto done = update->run(); !done) return std::unexpected(done.error());
    changed += static_cast<std::uint64_t>(db.changes());
    written.push_back(i);
  }
  if (auto done = transaction.commit(); !done) return done;
  // Only once committed: rows of a transaction that failed are written by the next call.
  for (const auto i : written) {
    undated_[i].written = true;
    undated_[i].year_written = groups_[undated_[i].group].year;
  }
  rows_settled_ += changed;
  return {};
}

std::expected<void, std::string> regroup_tracks(sql::Database& db) {
  // The rows are read inside the transaction that updates them, so that they are the rows updated.
  sql::Transaction transaction(db);
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  auto select = db.prepare("SELECT rowid, album_artist, album, year, album_id, artist_id FROM tracks");
  if (!select) return std::unexpected(select.error());
  // Only what can't be settled while reading is held: one entry per group, the rows without a year
  // of their own (their group's smallest year counts) and the rows whose ids change. A library
  // whose rows are in place costs no memory per row.
  std::map<std::pair<std::string, std::string>, std::size_t> group_of;
  std::deque<AlbumGroup> groups;  // a deque: ids of earlier groups stay where updates point
  std::vector<UndatedRow> undated;
  std::vector<IdUpdate> updates;
  const auto note_ids = [&](std::int64_t rowid, AlbumGroup& group, const std::optional<std::int64_t>& year,
                            std::string_view album_id, std::string_view artist_id) {
    const std::string& new_album_id = group.album_id(year);
    const std::string& new_artist_id = group.artist_id();
    if (new_album_id != album_id || new_artist_id != artist_id)
      updates.push_back({rowid, &new_album_id, &new_artist_id});
  };
  // Rows lie in the order they were inserted, a folder's files together, so most rows have the
  // album artist and album of the row before: their group is that row's, without folding the
  // texts and looking the pair up again.
  std::string previous_artist, previous_album;
  std::size_t previous_group = 0;
  bool have_previous = false;
  for (;;) {
    auto step = select->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    const std::string_view artist = select->text_view(1), album = select->text_view(2);
    if (!have_previous || artist != previous_artist || album != previous_album) {
      auto [found, added] = group_of.try_emplace({fold_key(artist), fold_key(album)}, groups.size());
      if (added) groups.emplace_back(found->first.first, found->first.second);
      previous_artist = artist;
      previous_album = album;
      previous_group = found->second;
      have_previous = true;
    }
    AlbumGroup& group = groups[previous_group];
    const std::int64_t rowid = select->integer(0);
    if (select->is_null(3)) {
      undated.push_back({rowid, previous_group, select->text(4), select->text(5)});
      continue;
    }
    const std::int64_t year = select->integer(3);
    if (!group.year || year < *group.year) group.year = year;
    note_ids(rowid, group, year, select->text_view(4), select->text_view(5));
  }
  for (const auto& row : undated) {
    AlbumGroup& group = groups[row.group];
    note_ids(row.rowid, group, group.year, row.album_id, row.artist_id);
  }

  auto update = db.prepare("UPDATE tracks SET album_id = ?1, artist_id = ?2 WHERE rowid = ?3");
  if (!update) return std::unexpected(update.error());
  for (const auto& [rowid, album_id, artist_id] : updates) {
    update->reset();
    update->bind(1, *album_id).bind(2, *artist_id).bind(3, rowid);
    if (auto done = update->run(); !done) return std::unexpected(done.error());
  }
  return transaction.commit();
}

}  // namespace sonvella

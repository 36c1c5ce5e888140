#include "apps/desktop/library/database/change_mark.h"

#include <algorithm>
#include <string_view>

namespace sonvella {
namespace {

std::atomic<std::uint64_t> values_made{0};

constexpr std::array<std::string_view, counted_table_count> counted_table_names = {"tracks", "stars", "links",
                                                                                   "outbox"};

}  // namespace

std::uint64_t derived_values_made() { return values_made.load(); }
void count_derived_value_made() { values_made.fetch_add(1); }

std::optional<ChangeMark> change_mark(sql::Database& db) {
  // data_version moves only for commits of other connections; this connection's own writes are
  // counted by total_changes, so the two together see every change.
  auto statement = db.prepare("PRAGMA data_version");
  if (!statement || !statement->step().value_or(false) || !statement->is_integer(0)) return std::nullopt;
  return ChangeMark{db.serial(), db.total_changes(), statement->integer(0)};
}

std::optional<TablesMark> tables_mark(sql::Database& db, std::initializer_list<CountedTable> tables) {
  std::array<std::optional<std::int64_t>, counted_table_count> read;
  std::optional<std::int64_t> last_track_rowid;
  // One statement, so that the counts and the last rowid come from one state of the database.
  if (auto statement = db.prepare(
          "SELECT name, count FROM change_counts UNION ALL SELECT NULL, ifnull(max(rowid), 0) FROM tracks")) {
    while (statement->step().value_or(false)) {
      if (!statement->is_integer(1)) continue;
      if (statement->is_null(0)) {
        last_track_rowid = statement->integer(1);
        continue;
      }
      if (!statement->is_text(0)) continue;
      const auto name = statement->text_view(0);
      for (std::size_t i = 0; i < counted_table_count; ++i)
        if (name == counted_table_names[i]) read[i] = statement->integer(1);
    }
  }
  TablesMark mark{.connection = db.serial()};
  for (const auto table : tables) {
    const auto index = static_cast<std::size_t>(table);
    if (!read[index] || (table == CountedTable::tracks && !last_track_rowid)) {
      // A count missing (a database whose counting failed to set up): any change counts.
      auto whole = change_mark(db);
      if (!whole) return std::nullopt;
      return TablesMark{db.serial(), {}, 0, *whole};
    }
    mark.counts[index] = *read[index];
    if (table == CountedTable::tracks) mark.last_track_rowid = *last_track_rowid;
  }
  return mark;
}

std::optional<std::vector<TrackChange>> track_changes_between(sql::Database& db, std::int64_t from, std::int64_t to,
                                                              std::int64_t last_track_rowid, std::size_t at_most) {
  // The log keeps every entry of the latest 1,024 counts, so within that reach a count without an
  // entry is an insertion, never an entry pruned.
  constexpr std::size_t log_reach = 1024;
  if (to < from || static_cast<std::uint64_t>(to - from) > std::min(at_most, log_reach)) return std::nullopt;
  auto statement = db.prepare(
      "SELECT count, track_id, album_id, old_track_id, old_album_id FROM track_changes WHERE count > ?1 AND count <= ?2 "
      "ORDER BY count");
  if (!statement) return std::nullopt;
  statement->bind(1, from).bind(2, to);
  std::vector<TrackChange> changes;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    TrackChange change;
    if (!statement->is_null(1)) change.track_id = statement->text(1);
    if (!statement->is_null(2)) change.album_id = statement->text(2);
    change.old_track_id = statement->text(3);
    change.old_album_id = statement->text(4);
    changes.push_back(std::move(change));
  }
  const std::size_t insertions = static_cast<std::size_t>(to - from) - changes.size();
  if (insertions == 0) return changes;
  auto inserted = db.prepare("SELECT id, album_id FROM tracks WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
  if (!inserted) return std::nullopt;
  inserted->bind(1, last_track_rowid).bind(2, static_cast<std::int64_t>(insertions) + 1);
  std::size_t found = 0;
  for (;;) {
    auto row = inserted->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    if (!inserted->is_text(0) || !inserted->is_text(1)) return std::nullopt;
    changes.push_back(TrackChange{inserted->text(0), inserted->text(1), std::nullopt, std::nullopt});
    ++found;
  }
  if (found != insertions) return std::nullopt;
  return changes;
}

}  // namespace sonvella

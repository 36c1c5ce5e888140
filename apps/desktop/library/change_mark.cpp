#include "apps/desktop/library/change_mark.h"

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
  if (auto statement = db.prepare("SELECT name, count FROM change_counts")) {
    while (statement->step().value_or(false)) {
      if (!statement->is_text(0) || !statement->is_integer(1)) continue;
      const auto name = statement->text_view(0);
      for (std::size_t i = 0; i < counted_table_count; ++i)
        if (name == counted_table_names[i]) read[i] = statement->integer(1);
    }
  }
  TablesMark mark;
  for (const auto table : tables) {
    const auto index = static_cast<std::size_t>(table);
    if (!read[index]) {
      // A count missing (a database whose counting failed to set up): any change counts.
      auto whole = change_mark(db);
      if (!whole) return std::nullopt;
      return TablesMark{{}, *whole};
    }
    mark.counts[index] = *read[index];
  }
  return mark;
}

std::optional<std::vector<TrackChange>> track_changes_between(sql::Database& db, std::int64_t from, std::int64_t to,
                                                              std::size_t at_most) {
  if (to < from || static_cast<std::uint64_t>(to - from) > at_most) return std::nullopt;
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
  // A count with no entry was an insertion (or an entry pruned since): the log can't tell it.
  if (changes.size() != static_cast<std::size_t>(to - from)) return std::nullopt;
  return changes;
}

}  // namespace sonvella

// Track row writing: inserts a file's row into `tracks`, or refreshes what describes the file's
// contents while keeping its id, folder, rel, added_at, star and album ids.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "apps/desktop/library/database/sqlite.h"
#include "apps/desktop/library/tags/track_file.h"

namespace sonvella {

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::int64_t unix_now_seconds();

// What a row holds beyond the record's fields: its id, the extra-tags text, the insertion time
// and, for a new row, the album and artist ids regrouping would give it where they depend on the
// record alone (else empty, for regrouping to fill). Made without the library lock.
struct TrackRowValues {
  std::string id;
  std::string extra_tags;
  std::int64_t added_at;
  std::string album_id;
  std::string artist_id;
  // What regrouping goes by: the album artist and album title folded.
  std::string folded_album_artist;
  std::string folded_album;
};
TrackRowValues track_row_values(const TrackRecord& record);

// One row to write: the record and the values made for it.
struct TrackRowToWrite {
  const TrackRecord* record;
  const TrackRowValues* values;
};

// Writes many rows with statements prepared once. The caller holds the library lock (and, for a
// batch, has a transaction open) for the writer's whole life.
class TrackRowWriter {
 public:
  explicit TrackRowWriter(sql::Database& db);
  // Nothing on success, the database error's text on failure.
  std::expected<void, std::string> write(const TrackRecord& record);
  std::expected<void, std::string> write(const TrackRecord& record, const TrackRowValues& values);
  // Writes the rows in their order as `write` would one by one: a row that fails is left out and
  // the others go in. They go in with one statement, which SQLite runs for much less per row (the
  // pages a statement changes are kept for its undo once, not once per row). The first left-out
  // row's error text, if any.
  std::expected<void, std::string> write_all(std::span<const TrackRowToWrite> rows);
  // Inserts rows for paths that have none, a few to a statement, with the connection's triggers
  // off and the change count of `tracks` moved once for them all, for less than `write_all` costs.
  // False when one can't go in (its path has a row after all, say): then the caller rolls the
  // whole transaction back (it may be so already) and writes the rows again with `write_all` in a
  // new one.
  bool insert_new(std::span<const TrackRowToWrite> rows);

 private:
  sql::Statement* statement_for(std::map<std::size_t, sql::Statement>& statements, std::size_t rows,
                                std::string (*make_sql)(std::size_t));
  static bool run_all(sql::Statement& statement, std::span<const TrackRowToWrite> rows);

  sql::Database& db_;
  std::optional<sql::Statement> statement_;
  std::string prepare_error_;
  // Statements for many rows at once, by their number of rows.
  std::map<std::size_t, sql::Statement> upserts_;
  std::map<std::size_t, sql::Statement> new_rows_;
};

// One row; the caller holds the library lock.
std::expected<void, std::string> insert_track(sql::Database& db, const TrackRecord& record);

}  // namespace sonvella

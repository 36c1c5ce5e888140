// Track row writing: inserts a file's row into `tracks`, or refreshes what describes the file's
// contents while keeping its id, folder, rel, added_at, star and album ids.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "apps/desktop/library/sqlite.h"
#include "apps/desktop/library/track_file.h"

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
};
TrackRowValues track_row_values(const TrackRecord& record);

// Writes many rows with one prepared statement. The caller holds the library lock (and, for a
// batch, has a transaction open) for the writer's whole life.
class TrackRowWriter {
 public:
  explicit TrackRowWriter(sql::Database& db);
  // Nothing on success, the database error's text on failure.
  std::expected<void, std::string> write(const TrackRecord& record);
  std::expected<void, std::string> write(const TrackRecord& record, const TrackRowValues& values);

 private:
  std::optional<sql::Statement> statement_;
  std::string prepare_error_;
};

// One row; the caller holds the library lock.
std::expected<void, std::string> insert_track(sql::Database& db, const TrackRecord& record);

}  // namespace sonvella

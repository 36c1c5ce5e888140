/*
 * Stores track records in the `tracks` table, one row per path, through a single upsert.
 * `track_row_values` works out what a record doesn't hold (id, stored extra tags, time of adding,
 * group ids) without touching the database, so a caller can do it ahead of the write.
 * `TrackRowWriter` prepares the statement once and binds it anew for each record, so writes
 * through one writer must not overlap.
 */
#include "apps/desktop/library/track_rows.h"

#include <chrono>

#include "apps/desktop/library/local_ids.h"
#include "apps/desktop/library/regroup.h"

namespace sonvella {
namespace {

// On a known path, the columns absent from the update list keep their old values: `id`, `folder`,
// `rel`, `added_at`, `album_id` and `artist_id`. A rescan thus preserves the time of adding, and
// the group ids computed here reach new rows only. `missing` returns to 0 either way, since a file
// just read is there again.
constexpr const char* upsert_sql = R"sql(
INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, year, genre,
  track_no, disc_no, duration, suffix, bit_rate, bit_depth, sample_rate, sonvella, has_art, release_mbid,
  placeholder, missing, error, added_at, extra_tags, album_id, artist_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,
  ?23, 0, ?24, ?25, ?26, ?27, ?28)
ON CONFLICT(path) DO UPDATE SET
  size = excluded.size, mtime = excluded.mtime, title = excluded.title, artist = excluded.artist,
  album_artist = excluded.album_artist, album = excluded.album, year = excluded.year, genre = excluded.genre,
  track_no = excluded.track_no, disc_no = excluded.disc_no, duration = excluded.duration,
  suffix = excluded.suffix, bit_rate = excluded.bit_rate, bit_depth = excluded.bit_depth,
  sample_rate = excluded.sample_rate, sonvella = excluded.sonvella, has_art = excluded.has_art,
  release_mbid = excluded.release_mbid, placeholder = excluded.placeholder, missing = 0,
  error = excluded.error, extra_tags = excluded.extra_tags
)sql";

template <class Number>
std::optional<std::int64_t> widen(const std::optional<Number>& value) {
  return value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value)) : std::nullopt;
}

}  // namespace

// A clock set before 1970 gives 0, never a negative time.
std::int64_t unix_now_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// A failed prepare doesn't surface here: its error is kept, and each `write` returns it.
TrackRowWriter::TrackRowWriter(sql::Database& db) {
  auto statement = db.prepare(upsert_sql);
  if (statement) statement_.emplace(std::move(*statement));
  else prepare_error_ = statement.error();
}

TrackRowValues track_row_values(const TrackRecord& record) {
  TrackRowValues values{track_id_for_path(record.path), extra_tags_stored_text(record.extra), unix_now_seconds(),
                        {}, {}};
  // A first scan then leaves regrouping little to write: every dated track is already in place.
  if (auto ids = grouped_ids_of_dated_track(record.album_artist, record.album, record.year)) {
    // Without ids from the grouping both fields stay unset, and the track is left to regrouping.
    values.album_id = std::move(ids->album_id);
    values.artist_id = std::move(ids->artist_id);
  }
  return values;
}

std::expected<void, std::string> TrackRowWriter::write(const TrackRecord& record) {
  // The temporary values last until the call returns, which is long enough for the unowned texts
  // bound from them.
  return write(record, track_row_values(record));
}

std::expected<void, std::string> TrackRowWriter::write(const TrackRecord& record, const TrackRowValues& values) {
  if (!statement_) return std::unexpected(prepare_error_);
  auto& s = *statement_;
  // Clears the last run before binding anew. The numbers below must match the ?n of `upsert_sql`;
  // `missing` is a literal 0 there and has none, so `error` follows `placeholder` as 24 after 23.
  s.reset();
  // The record and values outlive the step, so their texts are bound without copies.
  s.bind_unowned(1, values.id)
      .bind_unowned(2, record.path)
      .bind_unowned(3, record.folder)
      .bind_unowned(4, record.rel)
      .bind(5, static_cast<std::int64_t>(record.size))
      .bind(6, record.mtime)
      .bind_unowned(7, record.title)
      .bind_unowned(8, record.artist)
      .bind_unowned(9, record.album_artist)
      .bind_unowned(10, record.album)
      .bind(11, record.year)
      .bind_unowned(12, record.genre)
      .bind(13, record.track_no)
      .bind(14, record.disc_no)
      .bind(15, record.duration)
      .bind_unowned(16, record.suffix)
      .bind(17, widen(record.bit_rate))
      .bind(18, widen(record.bit_depth))
      .bind(19, widen(record.sample_rate))
      .bind(20, std::int64_t{record.sonvella})
      .bind(21, std::int64_t{record.has_art})
      .bind_unowned(22, record.release_mbid)
      .bind(23, std::int64_t{record.placeholder})
      .bind_unowned(24, record.error)
      .bind(25, values.added_at)
      .bind_unowned(26, values.extra_tags)
      .bind_unowned(27, values.album_id)
      .bind_unowned(28, values.artist_id);
  // The result is held back so that the reset below also happens after a failed run.
  auto done = s.run();
  s.reset();  // lets go of the unowned texts
  return done;
}

std::expected<void, std::string> insert_track(sql::Database& db, const TrackRecord& record) {
  // Prepares the statement for this one row; for many rows, keep one `TrackRowWriter` instead.
  return TrackRowWriter(db).write(record);
}

}  // namespace sonvella

#include "apps/desktop/library/scan/track_rows.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/tags/grouping.h"

namespace sonvella {
namespace {

constexpr std::string_view insert_head = R"sql(
INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, year, genre,
  track_no, disc_no, duration, suffix, bit_rate, bit_depth, sample_rate, sonvella, has_art, release_mbid,
  placeholder, missing, error, added_at, extra_tags, album_id, artist_id)
VALUES )sql";
// One row's values: 23 parameters, `missing` 0, five more parameters.
constexpr std::string_view row_values = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,?,?,?,?,?)";
constexpr int row_parameters = 28;
constexpr std::string_view upsert_tail = R"sql(
ON CONFLICT(path) DO UPDATE SET
  size = excluded.size, mtime = excluded.mtime, title = excluded.title, artist = excluded.artist,
  album_artist = excluded.album_artist, album = excluded.album, year = excluded.year, genre = excluded.genre,
  track_no = excluded.track_no, disc_no = excluded.disc_no, duration = excluded.duration,
  suffix = excluded.suffix, bit_rate = excluded.bit_rate, bit_depth = excluded.bit_depth,
  sample_rate = excluded.sample_rate, sonvella = excluded.sonvella, has_art = excluded.has_art,
  release_mbid = excluded.release_mbid, placeholder = excluded.placeholder, missing = 0,
  error = excluded.error, extra_tags = excluded.extra_tags
)sql";

// `rows` rows in one statement; row r takes parameters r * 28 + 1 to r * 28 + 28.
std::string rows_sql(std::string_view verb, std::size_t rows, std::string_view tail) {
  std::string text(verb);
  text.reserve(verb.size() + insert_head.size() + rows * (row_values.size() + 1) + tail.size());
  text += insert_head;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) text += ',';
    text += row_values;
  }
  text += tail;
  return text;
}

std::string upsert_sql(std::size_t rows) { return rows_sql("INSERT", rows, upsert_tail); }

// How many new rows go in with one statement. Each of its statements is prepared again for every
// batch (turning the triggers off and on makes SQLite do so), which costs more the more rows it
// has, while running one costs much the same whatever its rows: ten rows a statement cost least
// (bench_scan's writer alone).
constexpr std::size_t new_rows_per_statement = 10;

// Rows for paths without one. A statement that can fail part-way keeps every page it changes for
// its own undo (the upsert can: its update would stop at a constraint); one that rolls the whole
// transaction back instead keeps nothing, and a batch's transaction holds nothing else.
std::string new_rows_sql(std::size_t rows) { return rows_sql("INSERT OR ROLLBACK", rows, ""); }

}  // namespace

std::int64_t unix_now_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

TrackRowWriter::TrackRowWriter(sql::Database& db) : db_(db) {
  auto statement = db.prepare(upsert_sql(1));
  if (statement) statement_.emplace(std::move(*statement));
  else prepare_error_ = statement.error();
}

TrackRowValues track_row_values(const TrackRecord& record) {
  TrackRowValues values{track_id_for_path(record.path), extra_tags_stored_text(record.extra), unix_now_seconds(),
                        {}, {}, fold_key(record.album_artist), fold_key(record.album)};
  // A first scan then leaves regrouping little to write: every dated track is already in place.
  if (record.year) {
    auto ids = grouped_ids_of_dated_track(values.folded_album_artist, values.folded_album, *record.year);
    values.album_id = std::move(ids.album_id);
    values.artist_id = std::move(ids.artist_id);
  }
  return values;
}

std::expected<void, std::string> TrackRowWriter::write(const TrackRecord& record) {
  return write(record, track_row_values(record));
}

namespace {

// Binds one row's values from parameter `first` on. The record and values outlive the step, so
// their texts are bound without copies.
void bind_row(sql::Statement& s, int first, const TrackRecord& record, const TrackRowValues& values) {
  const int at = first - 1;
  s.bind_unowned(at + 1, values.id)
      .bind_unowned(at + 2, record.path)
      .bind_unowned(at + 3, record.folder)
      .bind_unowned(at + 4, record.rel)
      .bind(at + 5, static_cast<std::int64_t>(record.size))
      .bind(at + 6, record.mtime)
      .bind_unowned(at + 7, record.title)
      .bind_unowned(at + 8, record.artist)
      .bind_unowned(at + 9, record.album_artist)
      .bind_unowned(at + 10, record.album)
      .bind(at + 11, record.year)
      .bind_unowned(at + 12, record.genre)
      .bind(at + 13, record.track_no)
      .bind(at + 14, record.disc_no)
      .bind(at + 15, record.duration)
      .bind_unowned(at + 16, record.suffix)
      .bind(at + 17, record.bit_rate)
      .bind(at + 18, record.bit_depth)
      .bind(at + 19, record.sample_rate)
      .bind(at + 20, std::int64_t{record.sonvella})
      .bind(at + 21, std::int64_t{record.has_art})
      .bind_unowned(at + 22, record.release_mbid)
      .bind(at + 23, std::int64_t{record.placeholder})
      .bind_unowned(at + 24, record.error)
      .bind(at + 25, values.added_at)
      .bind_unowned(at + 26, values.extra_tags)
      .bind_unowned(at + 27, values.album_id)
      .bind_unowned(at + 28, values.artist_id);
}

}  // namespace

std::expected<void, std::string> TrackRowWriter::write(const TrackRecord& record, const TrackRowValues& values) {
  if (!statement_) return std::unexpected(prepare_error_);
  auto& s = *statement_;
  s.reset();
  bind_row(s, 1, record, values);
  auto done = s.run();
  s.reset();  // lets go of the unowned texts
  return done;
}

sql::Statement* TrackRowWriter::statement_for(std::map<std::size_t, sql::Statement>& statements, std::size_t rows,
                                             std::string (*make_sql)(std::size_t)) {
  if (auto found = statements.find(rows); found != statements.end()) return &found->second;
  auto statement = db_.prepare(make_sql(rows));
  if (!statement) return nullptr;
  return &statements.emplace(rows, std::move(*statement)).first->second;
}

bool TrackRowWriter::run_all(sql::Statement& s, std::span<const TrackRowToWrite> rows) {
  // The statement is ready: its last run here reset it, its parameters cleared. Clearing 28 a row
  // once more before binding them all again cost the writer 2% for nothing.
  for (std::size_t r = 0; r < rows.size(); ++r)
    bind_row(s, static_cast<int>(r) * row_parameters + 1, *rows[r].record, *rows[r].values);
  const bool written = s.run().has_value();
  s.reset();
  return written;
}

bool TrackRowWriter::insert_new(std::span<const TrackRowToWrite> rows) {
  if (rows.empty()) return true;
  {
    // With a trigger on a table, SQLite puts the rows of a statement inserting several first in a
    // temporary table and then reads them back: that, and the trigger once a row, took a quarter
    // of the writer's time, and the one trigger an insertion fires only moves the change count.
    // So the rows go in without triggers and the count moves once, in their transaction.
    sql::TriggersOff triggers_off(db_);
    for (std::size_t at = 0; at < rows.size(); at += new_rows_per_statement) {
      const auto part = rows.subspan(at, std::min(new_rows_per_statement, rows.size() - at));
      sql::Statement* s = statement_for(new_rows_, part.size(), new_rows_sql);
      if (!s || !run_all(*s, part)) return false;
    }
  }
  return count_track_insertions(db_, static_cast<std::int64_t>(rows.size())).has_value();
}

std::expected<void, std::string> TrackRowWriter::write_all(std::span<const TrackRowToWrite> rows) {
  if (rows.size() > 1) {
    // A failed statement leaves nothing behind: then one row at a time, the rows that can go in do.
    if (sql::Statement* s = statement_for(upserts_, rows.size(), upsert_sql); s && run_all(*s, rows)) return {};
  }
  std::expected<void, std::string> first_failure;
  for (const auto& row : rows)
    if (auto written = write(*row.record, *row.values); !written && first_failure) first_failure = std::move(written);
  return first_failure;
}

std::expected<void, std::string> insert_track(sql::Database& db, const TrackRecord& record) {
  return TrackRowWriter(db).write(record);
}

}  // namespace sonvella

#include "apps/desktop/library/api/track_query.h"

#include <algorithm>

#include "apps/desktop/library/database/path_text.h"
#include "common/text.h"

namespace sonvella {

// A track is starred when its row says so or its id is in `stars`, where the song's heart puts it
// (the starred filter reads both, as album and artist records read `stars`). A value that isn't an
// integer is left as stored, so that the row reader still skips the row.
const std::string_view track_columns_sql =
    "SELECT id, path, folder, title, artist, album_artist, album, year, genre, track_no, disc_no, duration, "
    "suffix, bit_rate, bit_depth, sample_rate, sonvella, has_art, album_id, artist_id, size, mtime, added_at, "
    "missing, placeholder, "
    "CASE WHEN typeof(starred) = 'integer' AND starred = 0 AND id IN (SELECT id FROM stars) THEN 1 ELSE starred END, "
    "extra_tags, typeof(duration) FROM tracks ";

namespace {

// Column 27 holds typeof(duration): the wrapper tells INTEGER and TEXT apart but not REAL from BLOB.
constexpr int duration_type_column = 27;

// Most stored text is ASCII; only text with other bytes needs the full check.
bool valid_utf8(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return is_valid_utf8(text);
  return true;
}

bool read_text(const sql::Statement& row, int column, std::string& out) {
  if (!row.is_text(column)) return false;
  const auto text = row.text_view(column);
  if (!valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

bool read_optional_text(const sql::Statement& row, int column, std::optional<std::string>& out) {
  if (row.is_null(column)) return true;
  return read_text(row, column, out.emplace());
}

bool read_integer(const sql::Statement& row, int column, std::int64_t& out) {
  if (!row.is_integer(column)) return false;
  out = row.integer(column);
  return true;
}

bool read_optional_integer(const sql::Statement& row, int column, std::optional<std::int64_t>& out) {
  if (row.is_null(column)) return true;
  if (!row.is_integer(column)) return false;
  out = row.integer(column);
  return true;
}

bool read_flag(const sql::Statement& row, int column, bool& out) {
  if (!row.is_integer(column)) return false;
  out = row.integer(column) != 0;
  return true;
}

bool read_duration(const sql::Statement& row, TrackRow& track) {
  if (row.is_integer(11)) {
    track.duration = static_cast<double>(row.integer(11));
    return true;
  }
  if (row.text(duration_type_column) != "real") return false;
  track.duration = row.real(11);
  return true;
}

// Checks a text value as `read_text` does without keeping it.
bool check_text(const sql::Statement& row, int column) {
  return row.is_text(column) && valid_utf8(row.text_view(column));
}

bool read_extra_tags(const sql::Statement& row, TrackRow& track, bool keep) {
  if (row.is_null(26)) return true;
  if (!row.is_text(26)) return false;
  if (!keep) return true;
  const std::string_view text = row.text_view(26);
  if (text == "{}") return true;  // what most files store: no extra tag
  // Text the extra-tags reader refuses still leaves the row readable, with no extra tags.
  if (auto tags = parse_extra_tags(text)) track.extra_tags = std::move(*tags);
  return true;
}

// Fills a fresh row in place (each row is large: moving it costs as much as reading it). False
// when a value has the wrong storage class or text isn't UTF-8.
bool read_track_row(const sql::Statement& row, TrackRow& t, RowFields fields) {
  const bool whole = fields == RowFields::whole;
  const auto text = [&](int column, std::string& out) {
    return whole ? read_text(row, column, out) : check_text(row, column);
  };
  return read_text(row, 0, t.id) && read_text(row, 1, t.path) && text(2, t.folder) && text(3, t.title) &&
         text(4, t.artist) && read_text(row, 5, t.album_artist) && read_text(row, 6, t.album) &&
         read_optional_integer(row, 7, t.year) && read_optional_text(row, 8, t.genre) &&
         read_optional_integer(row, 9, t.track_no) && read_optional_integer(row, 10, t.disc_no) &&
         read_duration(row, t) && read_text(row, 12, t.suffix) && read_optional_integer(row, 13, t.bit_rate) &&
         read_optional_integer(row, 14, t.bit_depth) && read_optional_integer(row, 15, t.sample_rate) &&
         read_flag(row, 16, t.sonvella) && read_flag(row, 17, t.has_art) && read_text(row, 18, t.album_id) &&
         read_text(row, 19, t.artist_id) && read_integer(row, 20, t.size) && read_integer(row, 21, t.mtime) &&
         read_integer(row, 22, t.added_at) && read_flag(row, 23, t.missing) && read_flag(row, 24, t.placeholder) &&
         read_flag(row, 25, t.starred) && read_extra_tags(row, t, whole);
}

// The highest "?N" of the clause: the number of values it needs. Clauses are the program's own
// texts, so a "?" never hides inside a string literal.
std::size_t placeholder_count(std::string_view clause) {
  std::size_t highest = 0;
  for (std::size_t i = 0; i < clause.size(); ++i) {
    if (clause[i] != '?') continue;
    std::size_t number = 0;
    while (i + 1 < clause.size() && clause[i + 1] >= '0' && clause[i + 1] <= '9') number = number * 10 + (clause[++i] - '0');
    highest = std::max(highest, number);
  }
  return highest;
}

}  // namespace

std::vector<TrackRow> query_tracks(sql::Database& conn, std::string_view clause, const std::vector<QueryParam>& params,
                                   RowFields fields) {
  // SQLite would quietly bind a missing value as NULL; a wrong count is a caller's mistake.
  if (placeholder_count(clause) != params.size()) return {};
  std::string text(track_columns_sql);
  text += clause;
  auto statement = conn.prepare(text);
  if (!statement) return {};
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    std::visit([&](const auto& value) { statement->bind(index, value); }, params[i]);
  }
  std::vector<TrackRow> rows;
  // Reading the whole library is the one big read: sized once, its large rows are never moved
  // while the list grows.
  if (clause.empty()) {
    if (auto count = conn.prepare("SELECT count(*) FROM tracks"); count && count->step().value_or(false))
      rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, count->integer(0))));
  }
  while (true) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    if (!read_track_row(*statement, rows.emplace_back(), fields)) rows.pop_back();
  }
  return rows;
}

void for_each_track_by_album(sql::Database& conn, const std::function<void(TrackRow&& row, std::int64_t rowid)>& each) {
  // The rowid comes after the 28 columns the row reader knows; the album index gives the order.
  static const std::string text = [] {
    std::string columns(track_columns_sql);
    constexpr std::string_view from = " FROM tracks ";
    columns.insert(columns.size() - from.size(), ", rowid");
    return columns + "ORDER BY album_id, rowid";
  }();
  constexpr int rowid_column = duration_type_column + 1;
  auto statement = conn.prepare(text);
  if (!statement) return;
  while (true) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    TrackRow row;
    if (read_track_row(*statement, row, RowFields::for_albums)) each(std::move(row), statement->integer(rowid_column));
  }
}

std::map<std::string, std::string> track_read_errors(sql::Database& conn, const std::vector<TrackRow>& tracks) {
  std::map<std::string, std::string> errors;
  auto query = conn.prepare("SELECT error FROM tracks WHERE id = ?1 AND error IS NOT NULL");
  if (!query) return errors;
  for (const auto& track : tracks) {
    query->reset();
    query->bind(1, track.id);
    if (query->step().value_or(false) && query->is_text(0)) errors.emplace(track.id, query->text(0));
  }
  return errors;
}

std::optional<std::string> playable_local_file(sql::Database& conn, std::string_view id) {
  auto rows = query_tracks(conn, "WHERE id = ?1", {std::string(id)});
  if (rows.empty() || rows.front().missing || rows.front().placeholder) return std::nullopt;
  return path_from_stored_text(rows.front().path);
}

}  // namespace sonvella

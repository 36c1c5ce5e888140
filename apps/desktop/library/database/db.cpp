#include "apps/desktop/library/database/db.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvella {

namespace {

constexpr const char* pragmas_sql = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
)sql";

// The columns of `tracks`, for the table and for the table made again with them. Its id is unique
// by the index tracks_id, which can be dropped (the primary key's index can't).
constexpr const char* track_columns_sql = R"sql((
  id TEXT,
  path TEXT NOT NULL UNIQUE,
  folder TEXT NOT NULL,
  rel TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  album_artist TEXT NOT NULL,
  album TEXT NOT NULL,
  year INTEGER,
  genre TEXT,
  track_no INTEGER,
  disc_no INTEGER,
  duration REAL NOT NULL,
  suffix TEXT NOT NULL,
  bit_rate INTEGER,
  bit_depth INTEGER,
  sample_rate INTEGER,
  sonvella INTEGER NOT NULL,
  has_art INTEGER NOT NULL,
  release_mbid TEXT,
  album_id TEXT NOT NULL DEFAULT '',
  artist_id TEXT NOT NULL DEFAULT '',
  placeholder INTEGER NOT NULL DEFAULT 0,
  missing INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  starred INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  extra_tags TEXT
))sql";

// The tables and the logging of changes to tracks; the counting triggers follow them. The indexes
// of tracks are track_lookup_indexes_sql's.
constexpr const char* tables_sql = R"sql(
CREATE TABLE IF NOT EXISTS folders (
  path TEXT PRIMARY KEY,
  added_at INTEGER NOT NULL
);
-- By music folder (its rows' `folder` text), the second its last complete scan began reading: the
-- next scan reads again every file modified in or after it (scan.cpp says why).
CREATE TABLE IF NOT EXISTS folder_scans (
  folder TEXT PRIMARY KEY,
  began INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS versions (
  id INTEGER PRIMARY KEY,
  track_id TEXT NOT NULL,
  album_id TEXT NOT NULL,
  original TEXT NOT NULL,
  copy TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  edit_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS versions_album ON versions(album_id);
CREATE INDEX IF NOT EXISTS versions_track ON versions(track_id);
CREATE TABLE IF NOT EXISTS stars (
  id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS matches (
  edit_id TEXT PRIMARY KEY,
  release_mbid TEXT NOT NULL,
  title TEXT NOT NULL,
  applied_at INTEGER NOT NULL
);
-- The tables from here on serve putting music online. Links and the queue carry the signed-in
-- account's key, so that one account never sees another account's rows.
CREATE TABLE IF NOT EXISTS hashes (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  sha256 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS links (
  account TEXT NOT NULL,
  track_id TEXT NOT NULL,
  server_track_id TEXT NOT NULL,
  server_album_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  how TEXT NOT NULL,
  linked_at INTEGER NOT NULL,
  PRIMARY KEY (account, track_id)
);
CREATE INDEX IF NOT EXISTS links_server_album ON links(account, server_album_id);
-- By account, the tracks the lookup of copies already in the Kestle asked about, with the size and
-- modification time their rows had then: a track is asked about again only once its file changed,
-- and a start goes on where the last one stopped.
CREATE TABLE IF NOT EXISTS lookups (
  account TEXT NOT NULL,
  track_id TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  PRIMARY KEY (account, track_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS outbox (
  account TEXT NOT NULL,
  track_id TEXT NOT NULL,
  state TEXT NOT NULL,
  convert TEXT NOT NULL,
  decision TEXT,
  upload_url TEXT,
  error TEXT,
  added_at INTEGER NOT NULL,
  upload_sha256 TEXT,
  PRIMARY KEY (account, track_id)
);
-- `hidden` held, in development builds only, albums removed from the library with their files
-- kept; dropping it makes those albums show again.
DROP TABLE IF EXISTS hidden;
CREATE TABLE IF NOT EXISTS auto_online (
  account TEXT NOT NULL,
  folder TEXT NOT NULL,
  convert TEXT NOT NULL,
  since INTEGER NOT NULL,
  PRIMARY KEY (account, folder)
);
-- The latest time the opening went by when it pruned old kept copies (one row): a clock found more
-- than a day past it, or past the newest kept copy, is not taken at its word.
CREATE TABLE IF NOT EXISTS clock_seen (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  seconds INTEGER NOT NULL
);
-- How many rows of each table the listings read from have been inserted, updated or deleted,
-- counted by SQLite itself for every connection and process that writes (by the triggers
-- change_counting_triggers_sql makes): what the program keeps derived from a table between requests
-- stands while that table's count stands.
CREATE TABLE IF NOT EXISTS change_counts (
  name TEXT PRIMARY KEY,
  count INTEGER NOT NULL
) WITHOUT ROWID;
INSERT OR IGNORE INTO change_counts (name, count) VALUES ('tracks', 0), ('stars', 0), ('links', 0), ('outbox', 0);
-- What an update or a deletion of a track touched, under the tracks count it brought: the track and
-- its album before and after (NULL after a deletion). What is kept derived from tracks is then
-- brought up to date from the tracks and albums touched since, rather than made again from every
-- row. Insertions are counted only (a scan inserts many rows at once): the rows inserted since a
-- value was made are those above the largest rowid it was made under. The latest 1,024 or more are
-- kept.
CREATE TABLE IF NOT EXISTS track_changes (
  count INTEGER PRIMARY KEY,
  track_id TEXT,
  album_id TEXT,
  old_track_id TEXT NOT NULL,
  old_album_id TEXT NOT NULL
);
DROP TRIGGER IF EXISTS tracks_updated_counted;
DROP TRIGGER IF EXISTS tracks_deleted_counted;
CREATE TRIGGER IF NOT EXISTS tracks_updated_logged AFTER UPDATE ON tracks BEGIN
  UPDATE change_counts SET count = count + 1 WHERE name = 'tracks';
  INSERT OR REPLACE INTO track_changes (count, track_id, album_id, old_track_id, old_album_id)
    SELECT count, NEW.id, NEW.album_id, OLD.id, OLD.album_id FROM change_counts WHERE name = 'tracks';
END;
CREATE TRIGGER IF NOT EXISTS tracks_deleted_logged AFTER DELETE ON tracks BEGIN
  UPDATE change_counts SET count = count + 1 WHERE name = 'tracks';
  INSERT OR REPLACE INTO track_changes (count, track_id, album_id, old_track_id, old_album_id)
    SELECT count, NULL, NULL, OLD.id, OLD.album_id FROM change_counts WHERE name = 'tracks';
END;
CREATE TRIGGER IF NOT EXISTS track_changes_pruned AFTER INSERT ON track_changes WHEN NEW.count % 256 = 0 BEGIN
  DELETE FROM track_changes WHERE count <= NEW.count - 1024;
END;
)sql";

// One trigger per counted table and change, each moving the table's count by one a row. The
// insertions of tracks are only counted; its updates and deletions are logged as well (above). A
// scan inserts its new rows with the triggers off and moves the count itself
// (count_track_insertions): another trigger on insertions into tracks would need doing there too.
std::string change_counting_triggers_sql() {
  struct Change {
    std::string_view name;
    std::string_view statement;
  };
  constexpr Change insertion{"inserted", "INSERT"}, update{"updated", "UPDATE"}, deletion{"deleted", "DELETE"};
  const std::pair<std::string_view, std::vector<Change>> counted[] = {{"tracks", {insertion}},
                                                                     {"stars", {insertion, update, deletion}},
                                                                     {"links", {insertion, update, deletion}},
                                                                     {"outbox", {insertion, update, deletion}}};
  std::string sql;
  for (const auto& [table, changes] : counted)
    for (const auto& change : changes) {
      const std::string name(table);
      sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_" + std::string(change.name) + "_counted AFTER " +
             std::string(change.statement) + " ON " + name + " BEGIN\n" +
             "  UPDATE change_counts SET count = count + 1 WHERE name = '" + name + "';\nEND;\n";
    }
  return sql;
}

// Everything but the pragmas: what the table made again needs around it.
const std::string& tables_and_triggers_sql() {
  static const std::string batch = "CREATE TABLE IF NOT EXISTS tracks " + std::string(track_columns_sql) + ";\n" +
                                   tables_sql + change_counting_triggers_sql();
  return batch;
}

}  // namespace

const std::string& library_schema_batch() {
  static const std::string batch = pragmas_sql + tables_and_triggers_sql();
  return batch;
}

// A first scan builds them once its rows are in, and an opening after a scan killed before that
// builds them then.
const char* const track_lookup_indexes_sql = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS tracks_id ON tracks(id);
CREATE INDEX IF NOT EXISTS tracks_album ON tracks(album_id);
CREATE INDEX IF NOT EXISTS tracks_folder ON tracks(folder);
CREATE INDEX IF NOT EXISTS tracks_artist ON tracks(artist_id);
)sql";

std::expected<bool, std::string> defer_track_lookup_indexes(sql::Database& db) {
  sql::Transaction transaction(db);
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  auto any = db.prepare("SELECT 1 FROM tracks LIMIT 1");
  if (!any) return std::unexpected(any.error());
  auto row = any->step();
  if (!row) return std::unexpected(row.error());
  if (*row) return false;
  any->reset();
  if (auto dropped =
          db.exec("DROP INDEX IF EXISTS tracks_id; DROP INDEX IF EXISTS tracks_album; DROP INDEX IF EXISTS tracks_artist");
      !dropped)
    return std::unexpected(dropped.error());
  if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  return true;
}

sql::Status build_track_lookup_indexes(sql::Database& db) { return db.exec(track_lookup_indexes_sql); }

sql::Status count_track_insertions(sql::Database& db, std::int64_t rows) {
  auto update = db.prepare("UPDATE change_counts SET count = count + ?1 WHERE name = 'tracks'");
  if (!update) return std::unexpected(update.error());
  update->bind(1, rows);
  return update->run();
}

namespace {

// Columns added after the first release: older files get them on opening, empty (NULL) in every row.
sql::Status add_column_if_missing(sql::Database& db, std::string_view table, std::string_view column,
                                  std::string_view declaration) {
  const auto columns = sql::column_names(db, table);
  if (!columns) return std::unexpected(columns.error());
  if (std::ranges::find(*columns, column) != columns->end()) return {};
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(declaration));
}

// Libraries made before a first scan could drop the index of track ids have `id` as the primary
// key, whose index lasts as long as the table: the table is made again, with the same rows under
// the same rowids, its triggers and indexes too. Once, in one transaction (nothing changes on a
// failure).
sql::Status make_track_ids_index_droppable(sql::Database& db) {
  auto primary_key = db.prepare("SELECT 1 FROM pragma_index_list('tracks') WHERE origin = 'pk'");
  if (!primary_key) return std::unexpected(primary_key.error());
  auto found = primary_key->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  primary_key->reset();
  const auto names = sql::column_names(db, "tracks");
  if (!names) return std::unexpected(names.error());
  std::string columns;
  for (const auto& name : *names) columns += (columns.empty() ? "\"" : ", \"") + name + "\"";
  sql::Transaction transaction(db);
  if (!transaction.begun()) return transaction.begun();
  const std::string remade = "CREATE TABLE tracks_remade " + std::string(track_columns_sql) + ";\n" +
                             "INSERT INTO tracks_remade (rowid, " + columns + ") SELECT rowid, " + columns +
                             " FROM tracks;\nDROP TABLE tracks;\nALTER TABLE tracks_remade RENAME TO tracks;\n" +
                             tables_and_triggers_sql();
  if (auto done = db.exec(remade); !done) return done;
  return transaction.commit();
}

}  // namespace

std::expected<sql::Database, std::string> open_library_database(const std::filesystem::path& file) {
  auto db = sql::Database::open(file);
  if (!db) return db;
  if (auto batch = db->exec(library_schema_batch()); !batch) return std::unexpected(batch.error());
  if (auto migrated = add_column_if_missing(*db, "tracks", "extra_tags", "TEXT"); !migrated)
    return std::unexpected(migrated.error());
  // The SHA-256 of the bytes a resumable upload was started for: it resumes only for the same file.
  if (auto migrated = add_column_if_missing(*db, "outbox", "upload_sha256", "TEXT"); !migrated)
    return std::unexpected(migrated.error());
  if (auto migrated = make_track_ids_index_droppable(*db); !migrated) return std::unexpected(migrated.error());
  if (auto built = build_track_lookup_indexes(*db); !built) return std::unexpected(built.error());
  // A scan commits every 200 rows, and track ids are hashes, so each commit touches pages all over
  // the id index: checkpointing the log every 4,000 pages (16 MB) instead of SQLite's 1,000 makes a
  // large library's first scan markedly cheaper. The listings read every track and then look up
  // linked tracks by id all over the table: a 32 MiB page cache (SQLite's own is 2 MiB) keeps the
  // indexes and much of a 100,000-track library in memory between them. It grows only as pages
  // are read, and it is the largest part of the program's peak while the album list reads every
  // track: twice the size added a quarter to that peak for no faster listing (bench_listings). A
  // scan lets the log grow further while it writes; once copied, the log file is cut back to 32 MiB.
  // Not essential: a failure is ignored.
  (void)db->exec("PRAGMA wal_autocheckpoint = 4000; PRAGMA cache_size = -32768; PRAGMA journal_size_limit = 33554432");
  return db;
}

}  // namespace sonvella

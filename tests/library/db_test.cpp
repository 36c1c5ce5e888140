// library.db: schema, migration, the opening (sweep and prune) and track row writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "apps/desktop/library/database/change_mark.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "tests/library/test_support.h"

namespace sonvella {
namespace {

using test::TempDir;
using test::write_file;

std::set<std::string> schema_names(sql::Database& db, const char* type) {
  auto query = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  query->bind(1, type);
  std::set<std::string> names;
  while (*query->step()) names.insert(query->text(0));
  return names;
}

std::string single_text(sql::Database& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << sql;
  if (!query || !*query->step()) return "<none>";
  return query->is_null(0) ? "<null>" : query->text(0);
}

TEST(LibraryDatabase, FreshFileGetsTheWholeSchemaAndReopensUnchanged) {
  TempDir dir;
  {
    auto db = open_library_database(dir / "library.db");
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(schema_names(*db, "table"), (std::set<std::string>{"folders", "folder_scans", "tracks", "versions", "stars", "matches",
                                                                 "hashes", "links", "outbox", "auto_online", "clock_seen",
                                                                 "change_counts", "track_changes", "lookups"}));
    EXPECT_EQ(schema_names(*db, "index"), (std::set<std::string>{"tracks_id", "tracks_album", "tracks_folder", "tracks_artist",
                                                                 "versions_album", "versions_track",
                                                                 "links_server_album"}));
    // Every change of a table the listings keep values of moves its count; those of tracks are
    // logged besides.
    EXPECT_EQ(schema_names(*db, "trigger"),
              (std::set<std::string>{"tracks_inserted_counted", "tracks_updated_logged", "tracks_deleted_logged",
                                     "track_changes_pruned", "stars_inserted_counted", "stars_updated_counted",
                                     "stars_deleted_counted", "links_inserted_counted", "links_updated_counted",
                                     "links_deleted_counted", "outbox_inserted_counted", "outbox_updated_counted",
                                     "outbox_deleted_counted"}));
    EXPECT_EQ(single_text(*db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(single_text(*db, "PRAGMA synchronous"), "1");
  }
  const auto schema = [&] {
    auto db = open_library_database(dir / "library.db");
    return single_text(*db, "SELECT group_concat(sql, ';') FROM sqlite_master");
  };
  EXPECT_EQ(schema(), schema());
}

TEST(LibraryDatabase, OldTablesGainTheirNewColumnsAndHiddenIsDropped) {
  TempDir dir;
  {
    // A library made before `extra_tags` and `upload_sha256` existed.
    auto db = open_library_database(dir / "library.db");
    ASSERT_TRUE(db->exec("ALTER TABLE tracks DROP COLUMN extra_tags"));
    ASSERT_TRUE(db->exec("ALTER TABLE outbox DROP COLUMN upload_sha256"));
    ASSERT_TRUE(db->exec("INSERT INTO outbox (account, track_id, state, convert, upload_url, added_at) VALUES "
                         "('k', 'loct1', 'waiting', 'keep', '/api/uploads/u1', 5)"));
    ASSERT_TRUE(db->exec("INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, "
                         "album, duration, suffix, sonvella, has_art, added_at) VALUES ('loct1', '/m/a.flac', '/m', "
                         "'a.flac', 1, 1, 't', 'a', 'a', 'b', 0, 'flac', 1, 0, 0)"));
    ASSERT_TRUE(db->exec("CREATE TABLE hidden (album_id TEXT)"));
    ASSERT_TRUE(db->exec("CREATE TABLE keep_me (x)"));
  }
  auto db = open_library_database(dir / "library.db");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(single_text(*db, "SELECT extra_tags FROM tracks"), "<null>");
  // An upload started before the column existed has no known file hash: it is never resumed.
  EXPECT_EQ(single_text(*db, "SELECT upload_url || '|' || ifnull(upload_sha256, '<null>') FROM outbox"),
            "/api/uploads/u1|<null>");
  const auto tables = schema_names(*db, "table");
  EXPECT_FALSE(tables.contains("hidden"));
  EXPECT_TRUE(tables.contains("keep_me"));
}

// A library whose `tracks` has `id` as its primary key, as libraries were made before a first scan
// could drop the id's index: the table is made again with its rows, rowids and columns, and from
// then on has what a fresh library has.
TEST(LibraryDatabase, TracksKeyedByIdAreMadeAgainWithTheirRowsAndADroppableIdIndex) {
  TempDir dir;
  const auto fresh_schema = [](const std::filesystem::path& file) {
    auto db = open_library_database(file);
    std::string names;
    for (const char* type : {"table", "index", "trigger"})
      for (const auto& name : schema_names(*db, type)) names += std::string(type) + " " + name + "\n";
    return names;
  };
  {
    auto db = sql::Database::open(dir / "library.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE tracks (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, folder TEXT NOT NULL, "
                         "rel TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, title TEXT NOT NULL, "
                         "artist TEXT NOT NULL, album_artist TEXT NOT NULL, album TEXT NOT NULL, year INTEGER, "
                         "genre TEXT, track_no INTEGER, disc_no INTEGER, duration REAL NOT NULL, suffix TEXT NOT NULL, "
                         "bit_rate INTEGER, bit_depth INTEGER, sample_rate INTEGER, sonvella INTEGER NOT NULL, "
                         "has_art INTEGER NOT NULL, release_mbid TEXT, album_id TEXT NOT NULL DEFAULT '', "
                         "artist_id TEXT NOT NULL DEFAULT '', placeholder INTEGER NOT NULL DEFAULT 0, "
                         "missing INTEGER NOT NULL DEFAULT 0, error TEXT, starred INTEGER NOT NULL DEFAULT 0, "
                         "added_at INTEGER NOT NULL);"
                         "CREATE INDEX tracks_album ON tracks(album_id);"
                         "INSERT INTO tracks (rowid, id, path, folder, rel, size, mtime, title, artist, album_artist, "
                         "album, duration, suffix, sonvella, has_art, album_id, starred, added_at) VALUES "
                         "(7, 'loct1', '/m/a.flac', '/m', 'a.flac', 1, 2, 'A', 'x', 'x', 'b', 1.5, 'flac', 1, 0, "
                         "'loca1', 1, 3), (9, 'loct2', '/m/b.flac', '/m', 'b.flac', 4, 5, 'B', 'x', 'x', 'b', 2.5, "
                         "'flac', 1, 1, 'loca1', 0, 6)"));
  }
  auto db = open_library_database(dir / "library.db");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(single_text(*db, "SELECT group_concat(kept || ' ' || id || ' ' || path || ' ' || title || ' ' || "
                             "duration || ' ' || album_id || ' ' || starred || ' ' || added_at || ' ' || "
                             "ifnull(extra_tags, '<null>'), '; ') FROM (SELECT rowid AS kept, * FROM tracks ORDER BY rowid)"),
            "7 loct1 /m/a.flac A 1.5 loca1 1 3 <null>; 9 loct2 /m/b.flac B 2.5 loca1 0 6 <null>");
  EXPECT_EQ(single_text(*db, "SELECT count(*) FROM pragma_index_list('tracks') WHERE origin = 'pk'"), "0");
  EXPECT_FALSE(db->exec("INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, "
                        "duration, suffix, sonvella, has_art, added_at) VALUES ('loct1', '/m/c.flac', '/m', 'c.flac', "
                        "1, 1, 't', 'a', 'a', 'b', 0, 'flac', 1, 0, 0)"))
      << "ids stay unique";
  // Changes of tracks are logged again, under the same count.
  ASSERT_TRUE(db->exec("UPDATE tracks SET title = 'C' WHERE id = 'loct2'"));
  EXPECT_EQ(single_text(*db, "SELECT track_id FROM track_changes"), "loct2");
  db = std::unexpected(std::string());
  EXPECT_EQ(fresh_schema(dir / "library.db"), fresh_schema(dir / "fresh.db"));
}

TrackRecord record_at(const std::string& path) {
  TrackRecord record;
  record.path = path;
  record.folder = "/m";
  record.rel = path.substr(3);
  record.size = 10;
  record.mtime = 100;
  record.title = "T";
  record.artist = record.album_artist = "A";
  record.album = "B";
  record.suffix = "flac";
  return record;
}

// What lets derived data be kept: the mark moves with this connection's writes and with another
// connection's commits, never with reads, and no two openings share one.
TEST(LibraryDatabase, ChangeMarkMovesWithEveryWriteAndNoRead) {
  TempDir dir;
  auto db = open_library_database(dir / "library.db");
  auto other = open_library_database(dir / "library.db");
  ASSERT_TRUE(db && other);
  const auto start = change_mark(*db);
  ASSERT_TRUE(start);
  EXPECT_EQ(single_text(*db, "SELECT count(*) FROM stars"), "0");
  EXPECT_EQ(change_mark(*db), start) << "a read";

  ASSERT_TRUE(db->exec("INSERT INTO stars (id) VALUES ('a')"));
  const auto after_own = change_mark(*db);
  EXPECT_NE(after_own, start) << "this connection's write";

  ASSERT_TRUE(other->exec("DELETE FROM stars WHERE id = 'a'"));
  const auto after_other = change_mark(*db);
  EXPECT_NE(after_other, after_own) << "another connection's commit";
  EXPECT_EQ(change_mark(*db), after_other);

  EXPECT_NE(change_mark(*other)->connection, after_other->connection);
}

// Kept values depend on some tables only: each table's count moves with every write to it, from
// this connection or another, and with nothing else; without a count the whole mark stands in.
TEST(LibraryDatabase, TablesMarkMovesWithItsOwnTablesOnly) {
  TempDir dir;
  auto db = open_library_database(dir / "library.db");
  auto other = open_library_database(dir / "library.db");
  ASSERT_TRUE(db && other);
  const auto stars = [&] { return tables_mark(*db, {CountedTable::stars}); };
  const auto tracks = [&] { return tables_mark(*db, {CountedTable::tracks, CountedTable::links}); };
  const auto stars_start = stars(), tracks_start = tracks();
  ASSERT_TRUE(stars_start && tracks_start);
  EXPECT_FALSE(stars_start->whole);

  ASSERT_TRUE(db->exec("INSERT INTO stars (id) VALUES ('a')"));
  EXPECT_NE(stars(), stars_start) << "this connection's write";
  EXPECT_EQ(tracks(), tracks_start) << "another table's write";
  const auto stars_own = stars();
  ASSERT_TRUE(other->exec("UPDATE stars SET id = 'b'"));
  EXPECT_NE(stars(), stars_own) << "another connection's update";
  ASSERT_TRUE(other->exec("DELETE FROM links"));
  EXPECT_EQ(tracks(), tracks_start) << "a statement that changed no row";
  ASSERT_TRUE(other->exec("INSERT INTO links VALUES ('k', 't', 'st', 'sa', 'h', 'upload', 0)"));
  EXPECT_NE(tracks(), tracks_start) << "one of two tables";
  EXPECT_EQ(stars(), stars()) << "a read";

  // A count that went missing: the whole database's mark, which any change moves.
  ASSERT_TRUE(other->exec("DELETE FROM change_counts WHERE name = 'stars'"));
  const auto fallback = stars();
  ASSERT_TRUE(fallback && fallback->whole);
  ASSERT_TRUE(other->exec("DELETE FROM links"));
  EXPECT_NE(stars(), fallback);

  // Another library.db with the same counts (a fresh one beside a fresh one): a value kept for one
  // must not stand for the other.
  TempDir elsewhere;
  auto fresh = open_library_database(dir / "fresh.db");
  auto other_fresh = open_library_database(elsewhere / "library.db");
  ASSERT_TRUE(fresh && other_fresh);
  EXPECT_NE(tables_mark(*fresh, {CountedTable::tracks}), tables_mark(*other_fresh, {CountedTable::tracks}));
}

TEST(TrackRows, InsertThenRefreshKeepsIdentityAndHistory) {
  TempDir dir;
  auto db = open_library_database(dir / "library.db");
  auto record = record_at("/m/x/a.flac");
  record.error = "The file is damaged or isn't audio";
  ASSERT_TRUE(insert_track(*db, record));
  const std::string id = track_id_for_path("/m/x/a.flac");
  EXPECT_EQ(single_text(*db, "SELECT id || '|' || missing || '|' || album_id || '|' || starred || '|' || extra_tags "
                             "FROM tracks"),
            id + "|0||0|{}");
  const auto added = unix_now_seconds();
  EXPECT_NEAR(std::stoll(single_text(*db, "SELECT added_at FROM tracks")), added, 5);

  ASSERT_TRUE(db->exec("UPDATE tracks SET added_at = 7, starred = 1, album_id = 'loca1', artist_id = 'locr1', "
                       "missing = 1, folder = '/old', rel = 'old/rel'"));
  record.folder = "/new";
  record.rel = "new/rel";
  record.title = "Changed";
  record.size = 20;
  record.error.reset();
  record.extra.composer = "C";
  record.extra.compilation = true;
  ASSERT_TRUE(insert_track(*db, record));
  EXPECT_EQ(single_text(*db, "SELECT id || '|' || folder || '|' || rel || '|' || added_at || '|' || starred || '|' || "
                             "album_id || '|' || artist_id || '|' || missing || '|' || title || '|' || size || '|' || "
                             "ifnull(error, 'none') || '|' || extra_tags FROM tracks"),
            id + R"(|/old|old/rel|7|1|loca1|locr1|0|Changed|20|none|{"composer":"C","compilation":true})");
  EXPECT_EQ(single_text(*db, "SELECT count(*) FROM tracks"), "1");
}

// Every row of the table, every column quoted, in the given order: what two databases must share.
std::string table_dump(sql::Database& db, const std::string& table, const std::string& order) {
  const std::string columns = single_text(
      db, "SELECT group_concat('quote(' || name || ')', ' || ''|'' || ') FROM pragma_table_info('" + table + "')");
  return single_text(db, "SELECT group_concat(" + columns + ", char(10)) FROM (SELECT * FROM " + table +
                             " ORDER BY " + order + ")");
}

// Rows written together go in as they would one by one: the same rows, ids, counts and change
// log; a refreshed row keeps its history; a row that can't go in (its id taken by another path)
// is left out and the others still go in.
// Rows whose content follows from their key, so that any page that reached the file stale shows.
std::string keyed_content(std::string_view key) {
  return "replace(hex(zeroblob(1500)), '0', char(65 + " + std::string(key) + " % 26))";
}

std::string keyed_rows_check(sql::Database& db) {
  return single_text(db, "SELECT count(*) || ' rows, ' || ifnull(sum(v != " + keyed_content("k") + "), 0) || ' wrong' FROM t");
}

TEST(SqliteFiles, CheckpointedPagesReachTheDatabaseFileAlsoPastAReader) {
  TempDir dir;
  const auto file = dir / "pages.db";
  auto writer = *sql::Database::open(file);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 40;"
                          "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
  auto reader = *sql::Database::open(file);
  auto insert = writer.prepare("INSERT INTO t (k, v) VALUES (?1, " + keyed_content("?1") + ")");
  ASSERT_TRUE(insert.has_value()) << insert.error();
  int rows = 0;
  for (int batch = 0; batch < 30; ++batch) {
    const auto expected = [](int count) { return std::to_string(count) + " rows, 0 wrong"; };
    {
      // A reader holding its view keeps the checkpoints of the next commit short of the log's end;
      // its next view then reads the pages they copied from the database file.
      sql::Transaction view(reader);
      ASSERT_EQ(keyed_rows_check(reader), expected(rows));
      sql::Transaction transaction(writer);
      // Keys spread over the table, so that each commit changes pages all over it.
      for (int i = 0; i < 50; ++i, ++rows) {
        insert->reset();
        insert->bind(1, std::int64_t{(rows * 7919) % 100003});
        ASSERT_TRUE(insert->run());
      }
      ASSERT_TRUE(transaction.commit());
    }
    ASSERT_EQ(keyed_rows_check(reader), expected(rows));
  }
  EXPECT_EQ(keyed_rows_check(reader), "1500 rows, 0 wrong");
  ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // The database file alone now holds every row.
  const auto copy = dir / "copy.db";
  std::filesystem::copy_file(file, copy);
  auto alone = *sql::Database::open(copy);
  EXPECT_EQ(single_text(alone, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(keyed_rows_check(alone), "1500 rows, 0 wrong");
}

TEST(TrackRows, ManyAtOnceAsOneByOne) {
  TempDir dir;
  auto together = open_library_database(dir / "together.db");
  auto one_by_one = open_library_database(dir / "one_by_one.db");
  ASSERT_TRUE(together && one_by_one);
  std::vector<TrackRecord> records;
  for (const char* path : {"/m/a/1.flac", "/m/a/2.flac", "/m/b/3.mp3", "/m/b/4.mp3", "/m/c/5.flac"})
    records.push_back(record_at(path));
  records[1].year = 1999;
  records[1].genre = "Jazz";
  records[1].track_no = 2;
  records[1].bit_rate = 900;
  records[1].extra.composer = "C";
  records[2].error = "The file is damaged or isn't audio";
  for (auto* db : {&*together, &*one_by_one}) {
    ASSERT_TRUE(insert_track(*db, records[3]));  // refreshed below
    ASSERT_TRUE(db->exec("UPDATE tracks SET starred = 1, added_at = 7"));
    auto taken = db->prepare("INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, "
                             "album, duration, suffix, sonvella, has_art, added_at) "
                             "VALUES (?1, '/elsewhere', '/m', 'x', 0, 0, 'T', 'A', 'A', 'B', 0, '', 0, 0, 0)");
    taken->bind(1, track_id_for_path("/m/c/5.flac"));
    ASSERT_TRUE(taken->run());
  }
  records[3].title = "Changed";
  std::vector<TrackRowValues> values;
  for (const auto& record : records) values.push_back(track_row_values(record));
  std::vector<TrackRowToWrite> rows;
  for (std::size_t i = 0; i < records.size(); ++i) rows.push_back({&records[i], &values[i]});

  // The first four go in with one statement; the last with the first again can't, and go in one by one.
  const std::vector<std::vector<TrackRowToWrite>> batches = {{rows[0], rows[1], rows[2], rows[3]}, {rows[4], rows[0]}};
  TrackRowWriter writer(*together), single(*one_by_one);
  for (const auto& batch : batches) {
    writer.write_all(batch);
    for (const auto& row : batch) (void)single.write(*row.record, *row.values);
  }

  for (const auto& [table, order] : {std::pair{"tracks", "rowid"}, {"change_counts", "name"}, {"track_changes", "count"}})
    EXPECT_EQ(table_dump(*together, table, order), table_dump(*one_by_one, table, order)) << table;
  // Rows for new paths inserted at once are the same rows too; a path that has a row stops the
  // insertion and the transaction with it.
  auto inserted = open_library_database(dir / "inserted.db");
  auto upserted = open_library_database(dir / "upserted.db");
  ASSERT_TRUE(inserted && upserted);
  const std::vector<TrackRowToWrite> fresh = {rows[0], rows[1], rows[2]};
  ASSERT_TRUE(inserted->exec("BEGIN"));
  EXPECT_TRUE(TrackRowWriter(*inserted).insert_new(fresh));
  ASSERT_TRUE(inserted->exec("COMMIT"));
  TrackRowWriter(*upserted).write_all(fresh);
  for (const auto& [table, order] : {std::pair{"tracks", "rowid"}, {"change_counts", "name"}})
    EXPECT_EQ(table_dump(*inserted, table, order), table_dump(*upserted, table, order)) << table;
  ASSERT_TRUE(inserted->exec("BEGIN"));
  const std::vector<TrackRowToWrite> again = {rows[3], rows[0]};
  EXPECT_FALSE(TrackRowWriter(*inserted).insert_new(again));
  EXPECT_FALSE(inserted->exec("COMMIT")) << "rolled back already";
  EXPECT_EQ(single_text(*inserted, "SELECT count(*) FROM tracks"), "3");

  EXPECT_EQ(single_text(*together, "SELECT count(*) FROM tracks"), "5");
  EXPECT_EQ(single_text(*together, "SELECT count(*) FROM tracks WHERE path = '/m/c/5.flac'"), "0");
  EXPECT_EQ(single_text(*together, "SELECT title || '|' || starred || '|' || added_at FROM tracks WHERE path = "
                                   "'/m/b/4.mp3'"),
            "Changed|1|7");
}

class Opening : public testing::Test {
 protected:
  static constexpr std::int64_t now = 1'800'000'000;

  void add_version(sql::Database& db, std::int64_t id, const std::filesystem::path& copy, std::int64_t created_at) {
    auto insert = db.prepare("INSERT INTO versions (id, track_id, album_id, original, copy, bytes, edit_id, "
                             "created_at) VALUES (?1, 't', 'a', 'o', ?2, 1, 'e', ?3)");
    insert->bind(1, id).bind(2, copy.string()).bind(3, created_at);
    ASSERT_TRUE(insert->run());
  }
  TempDir dir_;
};

TEST_F(Opening, CreatesTheDataFolderAndAnEmptyLibrary) {
  const auto data = dir_ / "deep/data/sonvella";
  auto library = open_library_state(data, now);
  ASSERT_TRUE(library) << library.error();
  EXPECT_TRUE(std::filesystem::exists(data / "library.db"));
  EXPECT_TRUE(library_folder_paths(**library).empty());
}

TEST_F(Opening, FolderThatCantBeWrittenFailsWithTheReason) {
  if (::geteuid() == 0) {
    // root writes anywhere; a file where the data folder should be fails the same way.
    write_file(dir_ / "data");
    auto library = open_library_state(dir_ / "data" / "sonvella", now);
    ASSERT_FALSE(library);
    EXPECT_FALSE(library.error().empty());
    return;
  }
  std::filesystem::create_directories(dir_ / "data");
  ::chmod((dir_ / "data").c_str(), 0500);
  auto library = open_library_state(dir_ / "data", now);
  ASSERT_FALSE(library);
  EXPECT_FALSE(library.error().empty());
}

TEST_F(Opening, SweepsLeftoversOfInterruptedEdits) {
  const auto music = dir_ / "music";
  const std::vector<std::filesystem::path> swept = {
      music / ".song.sonvella-tmp.flac", music / "a/b/.x.sonvella-tmp.mp3", music / ".hidden/.y.flac.sonvella-restore",
      music / "a/.z.sonvella-restore"};
  const std::vector<std::filesystem::path> kept = {
      music / "song.sonvella-tmp.flac", music / ".sonvella/versions/.q.sonvella-tmp.flac", music / "a/song.flac",
      music / "a/.sonvella-restore.txt", music / "a/x.sonvella-restore"};
  for (const auto& path : swept) write_file(path);
  for (const auto& path : kept) write_file(path);
  // A link below the folder is not followed.
  const auto outside = dir_ / "outside";
  write_file(outside / ".w.sonvella-tmp.flac");
  std::filesystem::create_directory_symlink(outside, music / "link");
  {
    auto library = open_library_state(dir_ / "data", now);
    auto hold = (*library)->conn.lock();
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0), ('/nowhere/at/all', 0)");
    insert->bind(1, music.string());
    ASSERT_TRUE(insert->run());
  }
  ASSERT_TRUE(open_library_state(dir_ / "data", now));
  for (const auto& path : swept) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(outside / ".w.sonvella-tmp.flac"));
}

TEST_F(Opening, PrunesCopiesOlderThanThirtyDaysAndOnlyInsideKeptCopyFolders) {
  const auto versions = dir_ / "music/.sonvella/versions";
  const auto boundary = versions / "boundary.flac";  // exactly 30 days: stays
  const auto old = versions / "edit/old.flac";       // 30 days and a second: pruned
  const auto outside = dir_ / "music/precious.flac";  // old, but not a kept copy: the file stays
  const auto sneaky = versions / "../../precious2.flac";
  for (const auto& path : {boundary, old, outside}) write_file(path);
  write_file(dir_ / "music/precious2.flac");
  {
    auto library = open_library_state(dir_ / "data", now);
    auto hold = (*library)->conn.lock();
    add_version(hold.db(), 1, boundary, now - 2'592'000);
    add_version(hold.db(), 2, old, now - 2'592'001);
    add_version(hold.db(), 3, outside, now - 5'000'000);
    add_version(hold.db(), 4, sneaky, now - 5'000'000);
    add_version(hold.db(), 5, versions / "gone.flac", now - 5'000'000);
  }
  auto library = open_library_state(dir_ / "data", now);
  ASSERT_TRUE(library);
  EXPECT_TRUE(std::filesystem::exists(boundary));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "music/precious2.flac"));
  auto hold = (*library)->conn.lock();
  // The rows of the copies kept outside stay while their files do; the gone copy's row goes.
  EXPECT_EQ(single_text(hold.db(), "SELECT group_concat(id, ',') FROM (SELECT id FROM versions ORDER BY id)"), "1,3,4");
}

TEST_F(Opening, AClockAheadByWeeksPrunesOnlyWhatIsOldBeforeTheLatestTimeSeen) {
  constexpr std::int64_t day = 86'400;
  const auto versions = dir_ / "music/.sonvella/versions";
  const auto recent = versions / "recent.flac";  // made an hour before the start
  const auto older = versions / "older.flac";    // 31 days before the newest copy: old in any case
  for (const auto& path : {recent, older}) write_file(path);
  {
    auto library = open_library_state(dir_ / "data", now);
    auto hold = (*library)->conn.lock();
    add_version(hold.db(), 1, recent, now - 3600);
    add_version(hold.db(), 2, older, now - 3600 - 31 * day);
  }
  const auto kept_rows = [&](std::int64_t clock) {
    auto library = open_library_state(dir_ / "data", clock);
    auto hold = (*library)->conn.lock();
    return single_text(hold.db(), "SELECT group_concat(id, ',') FROM (SELECT id FROM versions ORDER BY id)");
  };
  EXPECT_EQ(kept_rows(now + 40 * day), "1");
  EXPECT_EQ(kept_rows(now + 40 * day), "1") << "a second start on that clock is taken in a day at most";
  EXPECT_TRUE(std::filesystem::exists(recent));
  EXPECT_FALSE(std::filesystem::exists(older));
}

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A library.db SQLite refuses as damaged is kept aside whole under a new name each time, and a
// fresh one is made with the rows the old file still gives and the music folders of the list kept
// beside it, so that a scan brings the music back.
TEST_F(Opening, ADamagedLibraryIsKeptAsideAndMadeAgainFromWhatCanBeRead) {
  const auto music = dir_ / "music";
  std::filesystem::create_directories(music);
  const auto good = dir_ / "good";
  {
    auto library = open_library_state(good, now);
    auto hold = (*library)->conn.lock();
    auto folder = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 5)");
    folder->bind(1, music.string());
    ASSERT_TRUE(folder->run());
    ASSERT_TRUE(hold->exec("INSERT INTO stars (id) VALUES ('loct1')"));
    add_version(hold.db(), 1, music / ".sonvella/versions/t/e-a.flac", now);
    // Rows enough that the file's second half holds only these.
    ASSERT_TRUE(hold->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                           "INSERT INTO hashes SELECT '/m/' || printf('%0200d', i), 1, 1, printf('%064d', i) FROM n"));
  }
  ASSERT_TRUE(open_library_state(good, now));  // notes the folders beside the file

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    bool rows_readable;
  };
  const Case cases[] = {
      {"cut short", [](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); },
       true},
      {"header zeroed",
       [](const auto& file) {
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         out.write(std::string(100, '\0').data(), 100);
       },
       false},
      {"replaced by text", [](const auto& file) { write_file(file, "these are not the rows you're looking for\n"); }, false},
  };
  std::string first_aside, first_damaged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = dir_ / c.name;
    std::filesystem::copy(good, data);
    c.damage(data / "library.db");
    const auto damaged = bytes_of(data / "library.db");
    OpeningNotes notes;
    auto library = open_library_state(data, now, &notes);
    ASSERT_TRUE(library) << library.error();
    ASSERT_TRUE(notes.kept_aside);
    EXPECT_TRUE(notes.kept_aside->starts_with("library.db.damaged-")) << *notes.kept_aside;
    EXPECT_EQ(bytes_of(data / *notes.kept_aside), damaged);
    if (first_aside.empty()) first_aside = *notes.kept_aside, first_damaged = damaged;
    EXPECT_EQ(library_folder_paths(**library), std::vector<std::string>{music.string()});
    auto hold = (*library)->conn.lock();
    const auto count = [&](const char* table) {
      return std::stoll(single_text(hold.db(), "SELECT count(*) FROM " + std::string(table)));
    };
    if (c.rows_readable) {
      EXPECT_EQ(count("stars"), 1);
      EXPECT_EQ(count("versions"), 1);
      EXPECT_GT(count("hashes"), 0);
      EXPECT_LT(count("hashes"), 3000);
    }
  }

  // Damaged again: a second name, and the first damaged file stays as it was.
  const auto data = dir_ / "cut short";
  write_file(data / "library.db", "damaged once more");
  OpeningNotes notes;
  ASSERT_TRUE(open_library_state(data, now, &notes));
  ASSERT_TRUE(notes.kept_aside);
  EXPECT_NE(*notes.kept_aside, first_aside);
  EXPECT_EQ(bytes_of(data / *notes.kept_aside), "damaged once more");
  EXPECT_EQ(bytes_of(data / first_aside), first_damaged);

  // A pipe in place of the list of folders: the library is made again at once, without them.
  const auto piped = dir_ / "piped";
  std::filesystem::copy(good, piped);
  std::filesystem::remove(piped / "music-folders.json");
  ASSERT_EQ(::mkfifo((piped / "music-folders.json").c_str(), 0600), 0);
  write_file(piped / "library.db", "damaged");
  auto remade = open_library_state(piped, now);
  ASSERT_TRUE(remade) << remade.error();
  EXPECT_TRUE(library_folder_paths(**remade).empty());
}

}  // namespace
}  // namespace sonvella

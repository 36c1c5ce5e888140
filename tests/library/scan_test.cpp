// The folder scanner over real folders of generated audio files and a real library.db.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/online/auto_online.h"
#include "apps/desktop/library/scan/log_copier.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "platform/secret_store.h"
#include "tests/library/library_fixture.h"

namespace sonvella {
namespace {

using test::copy_fixture;
using test::write_file;

class Scan : public test::LibraryTest {
 protected:
  std::filesystem::path music() const { return dir_.path() / "music"; }
  void make_album(const std::filesystem::path& folder, int tracks, const std::string& fixture = "flac_tagged.flac") {
    for (int i = 1; i <= tracks; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d Song.flac", i);
      copy_fixture(fixture, folder / name);
    }
  }
  // Dates every file below the folder an hour back. A file read within its last-modified second
  // is read once more by the next scan, as it may still change unseen in that second: tests of
  // files a rescan leaves alone start from files written earlier.
  static void written_earlier(const std::filesystem::path& folder) {
    const timespec hour_ago{unix_seconds() - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
  }
};

// Counts the rows inserted by each transaction committed, through SQLite's own hooks.
struct InsertCounter {
  std::mutex mutex;
  std::int64_t pending = 0;
  std::vector<std::int64_t> per_commit;

  void attach(sql::Database& db) {
    sqlite3_update_hook(
        db.native(),
        [](void* self, int op, const char*, const char* table, sqlite3_int64) {
          if (op == SQLITE_INSERT && std::string_view(table) == "tracks") ++static_cast<InsertCounter*>(self)->pending;
        },
        this);
    sqlite3_commit_hook(
        db.native(),
        [](void* self) {
          auto* counter = static_cast<InsertCounter*>(self);
          if (counter->pending) counter->per_commit.push_back(counter->pending);
          counter->pending = 0;
          return 0;
        },
        this);
    // Rows of a transaction rolled back were never written.
    sqlite3_rollback_hook(
        db.native(), [](void* self) { static_cast<InsertCounter*>(self)->pending = 0; }, this);
  }
};

TEST_F(Scan, ListingSkipsHiddenLinkedAndNonAudioNames) {
  for (const char* name : {"a/SONG.FLAC", "b.mp3", "c.m4a", "d.ogg", "e.opus", "f.wav", "g.aif", "h.AIFF"})
    write_file(music() / name);
  for (const char* name : {".hidden.flac", ".dir/x.flac", "a/.sonvella/versions/y.flac", "z.flac.part", ".flac",
                           "notes.txt", "noext"})
    write_file(music() / name);
  ASSERT_EQ(::mkfifo((music() / "pipe.flac").c_str(), 0600), 0);  // no song, whatever its name
  write_file(dir_.path() / "elsewhere/linked.flac");
  std::filesystem::create_symlink(dir_.path() / "elsewhere/linked.flac", music() / "link.flac");
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", music() / "linkdir");
  std::vector<std::string> names;
  for (const auto& file : list_audio_files(music())) names.push_back(std::filesystem::path(file.path).lexically_relative(music()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/SONG.FLAC", "b.mp3", "c.m4a", "d.ogg", "e.opus", "f.wav", "g.aif",
                                             "h.AIFF"}));
  // A music folder that is itself a link is listed through it.
  std::filesystem::create_directory_symlink(music(), dir_.path() / "music-link");
  EXPECT_EQ(list_audio_files(dir_.path() / "music-link").size(), 8u);
}

// Listed by several threads at once, a deep tree gives what one thread gives, in another order.
TEST_F(Scan, ListingOnManyThreadsFindsWhatOneFinds) {
  for (int artist = 0; artist < 4; ++artist)
    for (int album = 0; album < 5; ++album)
      for (const char* name : {"01 a.flac", "02 b.mp3", "CD 2/03 c.flac", ".hidden/04 d.flac", "notes.txt"})
        write_file(music() / ("Artist " + std::to_string(artist)) / ("Album " + std::to_string(album)) / name);
  write_file(music() / "Artist 1/Album 2/cover.jpg");
  std::filesystem::create_directory_symlink(music() / "Artist 0", music() / "Artist 9");
  const auto summary = [](AudioListing listing) {
    std::vector<std::string> files;
    for (const auto& file : listing.files) files.push_back(file.path + " " + std::to_string(file.size));
    std::sort(files.begin(), files.end());
    std::vector<std::string> covers(listing.cover_folders.begin(), listing.cover_folders.end());
    std::sort(covers.begin(), covers.end());
    return std::pair{files, covers};
  };
  const auto one = summary(list_audio_files_checked(music(), 1));
  EXPECT_EQ(one.first.size(), 60u);
  EXPECT_EQ(one.second, std::vector<std::string>{(music() / "Artist 1/Album 2").string()});
  for (unsigned threads : {2u, 6u}) EXPECT_EQ(summary(list_audio_files_checked(music(), threads)), one) << threads;
}

TEST_F(Scan, FirstScanWritesRowsAndASecondOpensNothing) {
  make_album(music() / "Artist/Album (1999)", 3);
  copy_fixture("mp3_v23.mp3", music() / "Artist/Other/01 x.mp3");
  copy_fixture("text.mp3", music() / "broken.mp3");
  add_folder_row(music());
  written_earlier(music());
  scan();
  EXPECT_EQ(count_rows(), 5);
  EXPECT_EQ(count_rows("WHERE error IS NOT NULL"), 1);
  EXPECT_EQ(count_rows("WHERE album_id = '' OR artist_id = ''"), 0);
  EXPECT_EQ(query_text("SELECT count(DISTINCT album_id) FROM tracks WHERE rel LIKE 'Artist/Album (1999)/%'"), "1");
  // The indexes a first scan goes without are built again at its end.
  EXPECT_EQ(query_text("SELECT group_concat(name || ' ' || \"unique\", ', ') FROM (SELECT name, \"unique\" FROM "
                       "pragma_index_list('tracks') WHERE origin = 'c' ORDER BY name)"),
            "tracks_album 0, tracks_artist 0, tracks_folder 0, tracks_id 1");

  const auto opened = audio_files_opened();
  auto hold_changes = [&] { return query_text("SELECT total_changes()"); };
  const auto changes = hold_changes();
  scan();
  EXPECT_EQ(audio_files_opened(), opened);
  EXPECT_EQ(hold_changes(), changes);  // nothing inserted, deleted or regrouped
  const auto last = events();
  auto final_progress = std::find_if(last.rbegin(), last.rend(), [](const Event& e) { return e.name == "library"; });
  ASSERT_NE(final_progress, last.rend());
  EXPECT_EQ(final_progress->payload.dump(), R"({"scanning":false,"done":0,"total":0})");
  EXPECT_EQ(last.back().name, "library-changed");
  EXPECT_EQ(library_lock_misuses(), 0u);
}

// A folder set to go online automatically: the step after each scan pass queues the tracks it
// added since the folder was set, and none added before.
TEST_F(Scan, NewTracksOfAnAutomaticFolderAreQueued) {
  const Session session{"https://kestle.example", "token-a", "a@example.com", "alice", true};
  const auto secrets = platform::make_memory_secret_store();
  use_credential_store(*app_, *secrets);
  ASSERT_TRUE(store_sign_in(*app_, session));
  struct Restore {
    LibraryOnlineHooks hooks = library_online_hooks();
    ~Restore() { install_library_online_hooks(hooks); }
  } restore;
  install_library_online_hooks({nullptr, online_after_scan_pass, nullptr});

  make_album(music() / "Old", 2);
  add_folder_row(music());
  scan();
  {
    // The first scan happened long before the folder was set.
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET added_at = added_at - 1000"));
    auto automatic = hold->prepare("INSERT INTO auto_online (account, folder, convert, since) VALUES (?1, ?2, 'mp3', ?3)");
    automatic->bind(1, account_key(session)).bind(2, music().string()).bind(3, unix_seconds());
    ASSERT_TRUE(automatic->run());
  }
  make_album(music() / "New", 3);
  scan();
  // Every new track once, waiting, with the folder's conversion, for the account; no old one.
  EXPECT_EQ(query_text("SELECT group_concat(substr(tracks.rel, 1, 3) || ' ' || state || ' ' || convert, ', ') FROM "
                       "outbox JOIN tracks ON tracks.id = outbox.track_id WHERE account = '" + account_key(session) + "'"),
            "New waiting mp3, New waiting mp3, New waiting mp3");
  EXPECT_EQ(query_text("SELECT count(*) FROM outbox"), "3");
}

// A first scan regroups from what it noted as it wrote; that must be what regrouping the table
// gives: the rows without a year take their group's smallest year, groups meet whatever the case
// of their texts, and a second regrouping changes nothing.
TEST_F(Scan, FirstScanGroupsAsRegroupingTheTableDoes) {
  const auto tagged = [&](const std::string& name, const std::string& album, const std::string& date) {
    const auto file = music() / name;
    copy_fixture("flac_tagged.flac", file);
    std::string command = "metaflac --remove-tag=DATE --remove-tag=YEAR --remove-tag=ORIGINALDATE --remove-tag=ALBUM "
                          "--remove-tag=ALBUMARTIST --set-tag='ALBUMARTIST=The Band' --set-tag='ALBUM=" + album + "'";
    if (!date.empty()) command += " --set-tag=DATE=" + date;
    ASSERT_EQ(std::system((command + " '" + file.string() + "'").c_str()), 0);
  };
  tagged("a/1.flac", "Songs", "1999");
  tagged("a/2.flac", "SONGS", "1995");
  tagged("a/3.flac", "Songs", "");
  tagged("b/1.flac", "Undated", "");
  tagged("b/2.flac", "Undated", "");
  add_folder_row(music());
  scan();
  const std::string rows = "SELECT group_concat(rel || ' ' || album_id || ' ' || artist_id, ', ') FROM "
                           "(SELECT * FROM tracks ORDER BY rel)";
  const auto album_of = [&](const std::string& rel) {
    return query_text("SELECT album_id FROM tracks WHERE rel = '" + rel + "'");
  };
  EXPECT_EQ(album_of("a/3.flac"), album_of("a/2.flac"));
  EXPECT_NE(album_of("a/3.flac"), album_of("a/1.flac"));
  EXPECT_EQ(album_of("b/1.flac"), album_of("b/2.flac"));
  EXPECT_EQ(count_rows("WHERE album_id = '' OR artist_id = ''"), 0);

  const auto after_scan = query_text(rows);
  {
    auto hold = library_->conn.lock();
    const auto changes = hold->total_changes();
    ASSERT_TRUE(regroup_tracks(hold.db()));
    EXPECT_EQ(hold->total_changes(), changes);
  }
  EXPECT_EQ(query_text(rows), after_scan);
}

// A first scan of many files lists the albums read so far as it goes (here after every batch, each
// folder's being one), not only at its end: when it tells the page, the album list already holds
// the first folder's album, its undated songs grouped with the dated one, while the scan still runs
// and the second folder isn't in.
TEST_F(Scan, FirstScanListsAlbumsBeforeItEnds) {
  const auto tagged = [&](const std::filesystem::path& file, const std::string& date) {
    copy_fixture("flac_tagged.flac", file);
    std::string command = "metaflac --remove-tag=DATE --remove-tag=YEAR --remove-tag=ORIGINALDATE --remove-tag=ALBUM "
                          "--set-tag=ALBUM=First";
    if (!date.empty()) command += " --set-tag=DATE=" + date;
    ASSERT_EQ(std::system((command + " '" + file.string() + "'").c_str()), 0);
  };
  const auto first = dir_.path() / "first", second = dir_.path() / "second";
  tagged(first / "1.flac", "");
  tagged(first / "2.flac", "1999");
  tagged(first / "3.flac", "");
  make_album(second / "Other", 2);
  add_folder_row(first);
  add_folder_row(second);
  library_->first_scan_albums_rows = 1;
  library_->first_scan_albums_every = std::chrono::milliseconds(0);

  struct Listing {
    bool scanning;
    std::int64_t rows;
    std::vector<nlohmann::json> albums;
  };
  std::mutex mutex;
  std::vector<Listing> listings;
  const auto subscription = app_->events().subscribe([&](const Event& event) {
    if (event.name != "library-changed") return;
    // Told on the scan's own thread, the lock let go: the list as the page would get it now.
    auto hold = library_->conn.lock();
    Listing listing{library_->scanning.load(), *sql::query_integer(hold.db(), "SELECT count(*) FROM tracks"),
                    album_summaries(hold.db())};
    std::lock_guard lock(mutex);
    listings.push_back(std::move(listing));
  });
  start_scan(*app_);
  const auto ended = [&] {
    std::lock_guard lock(mutex);
    return !listings.empty() && !listings.back().scanning;
  };
  ASSERT_TRUE(wait_until(ended)) << "the scan didn't end";
  app_->events().unsubscribe(subscription);

  std::lock_guard lock(mutex);
  ASSERT_GE(listings.size(), 2u);
  const Listing& early = listings.front();
  EXPECT_TRUE(early.scanning);
  EXPECT_EQ(early.rows, 3);
  ASSERT_EQ(early.albums.size(), 1u);
  EXPECT_EQ(early.albums[0]["trackCount"], 3);
  // Listed with the ids the end gives: the album the page shows stays the same album.
  const Listing& last = listings.back();
  EXPECT_EQ(last.rows, 5);
  ASSERT_EQ(last.albums.size(), 2u);
  const auto id = early.albums[0]["id"];
  EXPECT_TRUE(last.albums[0]["id"] == id || last.albums[1]["id"] == id);
  EXPECT_EQ(count_rows("WHERE album_id = '' OR album_id IS NULL"), 0);
}

// Whether a cover lies beside a file is known wherever the listing stands: a folder's own cover,
// or a disc folder's parent's, both in a first scan (whose files are read while the folder is
// still being listed) and in a rescan that reads changed files after the whole listing.
TEST_F(Scan, CoversBesideFilesCountInFirstScansAndRescansAlike) {
  make_album(music() / "Own", 2);
  write_file(music() / "Own/cover.jpg");
  make_album(music() / "Box/CD1", 2);
  write_file(music() / "Box/folder.jpg");
  make_album(music() / "Bare", 2);
  make_album(music() / "Shelf/Loose", 1);
  write_file(music() / "Shelf/cover.jpg");  // not a disc folder: the cover above it isn't its
  add_folder_row(music());
  const auto with_art = [&] {
    return query_text("SELECT group_concat(rel, ',') FROM (SELECT rel FROM tracks WHERE has_art = 1 ORDER BY rel)");
  };
  const std::string expected = "Box/CD1/001 Song.flac,Box/CD1/002 Song.flac,Own/001 Song.flac,Own/002 Song.flac";
  scan();
  EXPECT_EQ(count_rows(), 7);
  EXPECT_EQ(with_art(), expected);
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET size = 0, has_art = 0"));
  }
  scan();
  EXPECT_EQ(with_art(), expected);
  EXPECT_EQ(library_->total.load(), 7u);
}

// A name that isn't valid UTF-8 is stored with U+FFFD in place of its bad bytes: a rescan still
// finds its row under that text, so the file is neither read again nor deleted.
TEST_F(Scan, NamesThatArentUtf8AreFoundAgainUnchanged) {
  make_album(music() / "Album", 1);
  copy_fixture("flac_tagged.flac", music() / "Album" / "bad \xff name.flac");
  add_folder_row(music());
  written_earlier(music());
  scan();
  EXPECT_EQ(count_rows(), 2);
  EXPECT_EQ(count_rows("WHERE rel = 'Album/bad \xef\xbf\xbd name.flac'"), 1);
  const auto opened = audio_files_opened();
  const auto changes = query_text("SELECT total_changes()");
  scan();
  EXPECT_EQ(audio_files_opened(), opened);
  EXPECT_EQ(query_text("SELECT total_changes()"), changes);
  EXPECT_EQ(count_rows(), 2);
}

TEST_F(Scan, WritesChangedFilesTwoHundredToATransaction) {
  make_album(music() / "Big", 450);
  add_folder_row(music());
  InsertCounter counter;
  {
    auto hold = library_->conn.lock();
    counter.attach(hold.db());
  }
  scan();
  std::sort(counter.per_commit.begin(), counter.per_commit.end());
  EXPECT_EQ(counter.per_commit, (std::vector<std::int64_t>{50, 200, 200}));
  EXPECT_EQ(count_rows(), 450);
  EXPECT_EQ(library_->done.load(), 450u);
  EXPECT_EQ(library_->total.load(), 450u);
  EXPECT_EQ(library_lock_misuses(), 0u);
}

// A batch of files that had no row when the folder was read goes in with the cheaper insertion;
// should one have gained a row meanwhile (a tag edit, say), the batch still goes in whole, that
// row refreshed as a changed file's is, in one transaction.
TEST_F(Scan, NewFilesWhoseRowCameMeanwhileStillGoIn) {
  make_album(music() / "A", 3);
  add_folder_row(music());
  std::vector<ScannedTrack> batch;
  for (const auto& file : list_audio_files(music())) batch.push_back(scanned_track(read_track_file(music(), file)));
  BatchWriter(*library_, true).write({batch[0]});
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET starred = 1, added_at = 5, title = 'Old'"));
  }
  InsertCounter counter;
  {
    auto hold = library_->conn.lock();
    counter.attach(hold.db());
  }
  BatchWriter(*library_, true).write(batch);
  EXPECT_EQ(counter.per_commit, std::vector<std::int64_t>{2});
  EXPECT_EQ(count_rows(), 3);
  EXPECT_EQ(query_text("SELECT title || '|' || starred || '|' || added_at FROM tracks WHERE path = '" +
                       batch[0].record.path + "'"),
            "Vorbis Title|1|5");
  EXPECT_EQ(query_text("SELECT count FROM change_counts WHERE name = 'tracks'"), "5");  // 1 + 1 + 3
}

// New rows go in with the connection's triggers off, a few to a statement: the change count must
// still move by one a row, in the batch's own transaction, and the triggers must work again after.
// That count stands for every trigger an insertion into tracks fires, so there must be no other.
TEST_F(Scan, NewRowsMoveTheChangeCountAsTheTriggerDoesAndTriggersComeBack) {
  make_album(music() / "A", 26);
  add_folder_row(music());
  std::vector<ScannedTrack> batch;
  for (const auto& file : list_audio_files(music())) batch.push_back(scanned_track(read_track_file(music(), file)));
  const ScannedTrack last = batch.back();
  batch.pop_back();
  InsertCounter counter;
  {
    auto hold = library_->conn.lock();
    counter.attach(hold.db());
  }
  BatchWriter(*library_, true).write(batch);  // 25 rows: statements of 10, 10 and 5
  EXPECT_EQ(counter.per_commit, std::vector<std::int64_t>{25});
  EXPECT_EQ(query_text("SELECT count FROM change_counts WHERE name = 'tracks'"), "25");
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(insert_track(hold.db(), last.record));
    ASSERT_TRUE(hold->exec("INSERT INTO stars (id) VALUES ('x')"));
  }
  EXPECT_EQ(count_rows(), 26);
  EXPECT_EQ(query_text("SELECT group_concat(name || '=' || count, ' ') FROM (SELECT * FROM change_counts WHERE name "
                       "IN ('tracks', 'stars') ORDER BY name)"),
            "stars=1 tracks=26");
  EXPECT_EQ(query_text("SELECT group_concat(name) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'tracks' "
                       "AND sql LIKE '%INSERT ON%'"),
            "tracks_inserted_counted");
}

TEST_F(Scan, VanishedFilesGoAndVanishedFoldersAreMarkedMissing) {
  make_album(music() / "Keep", 2);
  make_album(music() / "Gone", 1);
  const auto other = dir_.path() / "unplugged";
  make_album(other, 2);
  add_folder_row(music());
  add_folder_row(other);
  written_earlier(music());
  written_earlier(other);
  scan();
  ASSERT_EQ(count_rows(), 5);
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET starred = 1, added_at = 5"));
  }
  std::filesystem::remove_all(music() / "Gone");
  std::filesystem::rename(other, dir_.path() / "away");
  scan();
  EXPECT_EQ(count_rows(), 4);
  EXPECT_EQ(count_rows("WHERE missing = 1"), 2);
  EXPECT_EQ(count_rows("WHERE missing = 1 AND starred = 1 AND added_at = 5"), 2);

  // The folder comes back: its rows are present again without being read.
  std::filesystem::rename(dir_.path() / "away", other);
  const auto opened = audio_files_opened();
  scan();
  EXPECT_EQ(count_rows("WHERE missing = 1"), 0);
  EXPECT_EQ(audio_files_opened(), opened);
}

// A folder below the music folder that can't be listed (here: its path is longer than the system
// allows, which stops root too) keeps its rows, marked missing.
TEST_F(Scan, RowsBelowAFolderThatCantBeListedAreKept) {
  make_album(music() / "Fine", 1);
  int fd = ::open(music().c_str(), O_DIRECTORY);
  std::filesystem::path deep = music();
  const std::string long_name(250, 'd');
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = ::openat(fd, long_name.c_str(), O_DIRECTORY);
    ::close(fd);
    fd = next;
    deep /= long_name;
  }
  ::close(fd);
  add_folder_row(music());
  scan();
  const std::string unreachable = (deep / "song.flac").string();
  {
    auto hold = library_->conn.lock();
    auto insert = hold->prepare(
        "INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, duration, suffix, "
        "sonvella, has_art, added_at, extra_tags, starred) VALUES ('loctdeep', ?1, ?2, 'x', 1, 1, 't', 'a', 'a', 'b', "
        "0, 'flac', 1, 0, 3, '{}', 1)");
    insert->bind(1, unreachable).bind(2, music().string());
    ASSERT_TRUE(insert->run());
  }
  scan();
  EXPECT_EQ(count_rows("WHERE id = 'loctdeep' AND missing = 1 AND starred = 1 AND added_at = 3"), 1);
  EXPECT_EQ(count_rows("WHERE missing = 0"), 1);
  // rm works relative to each folder, so it can remove what a full path can't reach.
  EXPECT_EQ(std::system(("rm -rf '" + (music() / long_name).string() + "'").c_str()), 0);
}

TEST_F(Scan, AFolderThatFailsIsNamedOnceAndTheNextIsStillScanned) {
  // The first folder is gone and its rows can't be marked missing; the second is scanned all the same.
  // Its name holds terminal controls (ESC, a C1 control) and a backslash, which reach the log escaped.
  const auto gone = dir_.path() / "gone\x1b]0;owned\x07\xc2\x9b" "2J\\";
  make_album(gone, 1);
  add_folder_row(gone);
  scan();
  std::filesystem::remove_all(gone);
  make_album(music() / "A", 2);
  add_folder_row(music());
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("CREATE TRIGGER stuck BEFORE UPDATE OF missing ON tracks "
                           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
  }
  testing::internal::CaptureStderr();
  scan();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, "Scanning " + (dir_.path() / "gone\\x1b]0;owned\\x07\\x9b2J\\\\").string() + ": disk I/O error\n");
  EXPECT_EQ(count_rows("WHERE folder = '" + music().string() + "'"), 2);
  EXPECT_EQ(count_rows("WHERE missing = 1"), 0);
}

// library.db's disk fills during a scan (SQLite's page limit stands in for it): the scan's end
// says that it failed and why, where the page reads its progress, and once writes go in again a
// scan runs by itself, with no request, and lists every file.
TEST_F(Scan, AScanWhoseWritesFailSaysSoAndRunsAgainByItself) {
  make_album(music() / "A", 450);
  written_earlier(music());
  add_folder_row(music());
  library_->scan_retry_first_wait = std::chrono::milliseconds(100);
  const auto set_page_limit = [&](const std::string& pages) {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("PRAGMA max_page_count = " + pages));
  };
  set_page_limit(query_text("PRAGMA page_count"));
  testing::internal::CaptureStderr();
  scan();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("Scanning " + music().string() + ": database or disk is full"), std::string::npos) << lines;
  EXPECT_LT(count_rows(), 450);
  const auto all = events();
  ASSERT_GE(all.size(), 2u);
  const auto& last = all[all.size() - 2].payload;
  EXPECT_EQ(last["scanning"], false);
  EXPECT_EQ(last["error"], scan_failure_sentence("database or disk is full"));
  EXPECT_TRUE(last["error"].get<std::string>().starts_with("The disk that holds your library is full"));
  EXPECT_EQ(scan_progress(*library_)["error"], last["error"]);

  const auto events_before = events().size();
  set_page_limit("1073741823");
  // The page hears the end of a scan whose writes all went in.
  const auto ended_well = [&] {
    const auto now = events();
    for (std::size_t i = events_before; i < now.size(); ++i)
      if (now[i].name == "library" && now[i].payload["scanning"] == false && !now[i].payload.contains("error")) return true;
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return ended_well() && count_rows() == 450; })) << "the scan didn't run again by itself";
  EXPECT_FALSE(scan_progress(*library_).contains("error"));
  EXPECT_EQ(count_rows("WHERE album_id = ''"), 0);  // grouped once the rows went in
}

// Another program holding library.db (a backup tool, an SQLite browser) while a scan writes: the
// page hears that, not that songs aren't listed.
TEST_F(Scan, AScanWhileAnotherProgramHoldsTheLibrarySaysItIsHeld) {
  make_album(music() / "A", 3);
  written_earlier(music());
  add_folder_row(music());
  library_->scan_retry_first_wait = std::chrono::hours(1);
  auto holder = *sql::Database::open(library_->conn.lock()->file());
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
  scan();
  const auto said = scan_progress(*library_).value("error", std::string());
  EXPECT_TRUE(said.starts_with("Another program is using your library file, library.db")) << said;
  EXPECT_EQ(said.find("aren't listed"), std::string::npos) << said;
  ASSERT_TRUE(holder.exec("ROLLBACK"));
}

TEST_F(Scan, RowsWithoutExtraTagsAreReadOnceMore) {
  make_album(music() / "A", 2);
  add_folder_row(music());
  written_earlier(music());
  scan();
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET extra_tags = NULL"));
  }
  auto opened = audio_files_opened();
  scan();
  EXPECT_EQ(audio_files_opened(), opened + 2);
  EXPECT_EQ(count_rows("WHERE extra_tags IS NULL"), 0);
  opened = audio_files_opened();
  scan();
  EXPECT_EQ(audio_files_opened(), opened);
}

// Another program rewrites a song at the same size within the second the scan read it: size and
// whole-second time are as its row has them, yet the next scan lists the new tags.
TEST_F(Scan, AFileRewrittenInTheSecondItWasReadIsReadAgain) {
  const auto song = music() / "A/001 Song.flac";
  copy_fixture("flac_tagged.flac", song);
  // A last-modified second a minute ahead: it hasn't ended when the scan reads the file.
  const timespec second{unix_seconds() + 60, 0};
  const auto stamp = [&] {
    const timespec times[2] = {second, second};
    ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
  };
  stamp();
  add_folder_row(music());
  scan();
  ASSERT_EQ(query_text("SELECT album FROM tracks"), "Vorbis Album");

  std::ifstream in(song, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const auto at = bytes.find("Vorbis Album");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 12, "Retagd Album");
  std::ofstream(song, std::ios::binary | std::ios::trunc) << bytes;
  stamp();
  scan();
  EXPECT_EQ(query_text("SELECT album FROM tracks"), "Retagd Album");
}

TEST_F(Scan, MovedFileGetsANewRow) {
  make_album(music() / "One", 1);
  add_folder_row(music());
  scan();
  const auto old_id = query_text("SELECT id FROM tracks");
  std::filesystem::create_directories(music() / "Two");
  std::filesystem::rename(music() / "One/001 Song.flac", music() / "Two/001 Song.flac");
  scan();
  EXPECT_EQ(count_rows(), 1);
  EXPECT_NE(query_text("SELECT id FROM tracks"), old_id);
  EXPECT_EQ(query_text("SELECT rel FROM tracks"), "Two/001 Song.flac");
}

TEST_F(Scan, EmptyLibraryStillSendsItsEvents) {
  scan();
  // Start, any ticks of a slow machine, end, changed.
  const auto all = events();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front().payload.dump(), R"({"scanning":true,"done":0,"total":0})");
  for (std::size_t i = 1; i + 2 < all.size(); ++i) EXPECT_EQ(all[i].payload.dump(), all.front().payload.dump());
  EXPECT_EQ(all[all.size() - 2].payload.dump(), R"({"scanning":false,"done":0,"total":0})");
  EXPECT_EQ(all.back().name, "library-changed");
  EXPECT_TRUE(all.back().payload.is_null());
}

TEST_F(Scan, ThreeRequestsDuringAPassGiveOneMorePass) {
  make_album(music() / "A", 1);
  add_folder_row(music());
  std::future<void> scanned;
  {
    // While this holds the lock the first pass waits for its folder list.
    auto hold = library_->conn.lock();
    start_scan(*app_);
    ASSERT_TRUE(wait_until([&] { return library_->passes.load() == 1; }));
    start_scan(*app_);
    start_scan(*app_);
    start_scan(*app_);
    EXPECT_TRUE(library_->rescan_pending.load());
  }
  ASSERT_TRUE(wait_until([&] { return count_events("library-changed") == 1; }));
  EXPECT_EQ(library_->passes.load(), 2u);
  EXPECT_FALSE(library_->scanning.load());
}

TEST_F(Scan, ARequestAfterTheLastCheckIsTakenBack) {
  library_->scanning = true;
  library_->rescan_pending = true;  // came after the last pass's exchange
  EXPECT_TRUE(finish_or_take_back_scan(*library_));
  EXPECT_TRUE(library_->scanning.load());
  EXPECT_FALSE(library_->rescan_pending.load());
  EXPECT_FALSE(finish_or_take_back_scan(*library_));
  EXPECT_FALSE(library_->scanning.load());
}

TEST_F(Scan, ListingAndReadingGoOnWhileTheLockIsHeldElsewhere) {
  make_album(music() / "A", 3);
  auto hold = library_->conn.lock();
  auto listed = std::async(std::launch::async, [&] { return list_audio_files(music()); });
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto files = listed.get();
  ASSERT_EQ(files.size(), 3u);
  auto read = std::async(std::launch::async, [&] { return read_track_file(music(), files[0]); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read.get().title, "Vorbis Title");
}

// A scan's log is copied into the database file by a thread beside the writer, not by the writer's
// commits, and only where the connection copied by itself; its own setting comes back afterwards.
TEST_F(Scan, TheLogIsCopiedBesideTheWriterWhereTheConnectionCopiedItself) {
  const auto file = library_->conn.lock()->file();
  const auto setting = [&] { return query_text("PRAGMA wal_autocheckpoint"); };
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("CREATE TABLE filler (v BLOB)"));
  }
  // Some 50 pages a commit.
  const auto write_pages = [&] {
    for (int commit = 0; commit < 10; ++commit) {
      auto hold = library_->conn.lock();
      ASSERT_TRUE(hold->exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
          "INSERT INTO filler SELECT zeroblob(4000) FROM n"));
    }
  };
  for (const int own : {100, 0}) {
    SCOPED_TRACE(own);
    {
      auto hold = library_->conn.lock();
      ASSERT_TRUE(hold->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = " + std::to_string(own)));
    }
    const auto size_before = std::filesystem::file_size(file);
    {
      LogCopier copier(*library_, 200);
      EXPECT_EQ(setting(), "0");  // the writer's commits copy nothing
      write_pages();
      if (own > 0) {
        EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(file) > size_before + 200 * 4096; }))
            << "the log wasn't copied";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(std::filesystem::file_size(file), size_before);
      }
    }
    EXPECT_EQ(setting(), std::to_string(own));
  }
}

}  // namespace
}  // namespace sonvella

// Removing a local album on a real library.db with real files: the preview command, the removal
// into the freedesktop Trash (GIO, in a private home on the music folder's file system) or a
// scripted one that fails where told, the rows and the offline index it changes, and the Kestle
// check against the fake Kestle.
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/program_core.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/offline_index.h"
#include "platform/trash.h"
#include "tests/library/api/library_rows.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Everything lives below one private home, so GLib's home Trash ($XDG_DATA_HOME/Trash) is on the
// music folder's file system. Set before GLib first reads them.
fs::path private_home() {
  static const fs::path home = [] {
    fs::path folder = fs::temp_directory_path() / ("sonvella-remove-test-" + std::to_string(::getpid()));
    fs::create_directories(folder / "data");
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    return folder;
  }();
  return home;
}

class AlbumRemovalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { private_home(); }
  static void TearDownTestSuite() { fs::remove_all(private_home()); }

  void SetUp() override {
    music = private_home() / ("music-" + std::to_string(++runs_));
    app.app->manage(db.library);
    app.app->events().subscribe([this](const Event& event) {
      std::lock_guard lock(events_mutex);
      events.push_back(event.name);
    });
  }
  void TearDown() override {
    platform::use_trash(nullptr);
    fs::remove_all(music);
    // The scripted bin is shared by the tests of one process: what one moved there must not be in
    // the way of the next one's move of a folder with the same name.
    fs::remove_all(private_home() / "bin");
  }

  // A track of the album `album` (n-th of the music folder) whose file is `rel` below it.
  std::string add_track(int n, const std::string& rel, const std::string& album, std::optional<int> track_no = {},
                        bool gone = false) {
    const fs::path path = rel.starts_with("/") ? fs::path(rel) : music / rel;
    write_file(path, "audio " + std::to_string(n));
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = path.string();
    spec.album_id = album;
    spec.size = std::to_string(fs::file_size(path));
    if (track_no) spec.track_no = std::to_string(*track_no);
    db.insert(spec);
    db.exec("UPDATE tracks SET folder = " + sql_text(rel.starts_with("/") ? path.parent_path().parent_path().string()
                                                                           : music.string()) +
            " WHERE id = " + sql_text(spec.id));
    if (gone) fs::remove(path);
    return spec.id;
  }
  std::int64_t count(const std::string& sql) {
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare(sql);
    EXPECT_TRUE(statement) << sql;
    return statement && statement->step().value_or(false) ? statement->integer(0) : -1;
  }
  std::vector<std::string> events_seen() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  // Signs in to the fake Kestle as "ada" as the page would, so the session is the current one.
  Session sign_in() {
    const auto reply = device_sign_in(*app.app, kestle.base(), "ada", "correct horse");
    EXPECT_EQ(reply.status, 200) << reply.body;
    kestle.reset();
    return load_session(*app.app).value();
  }
  void hold(const std::string& sha256, std::int64_t size, const std::string& how = "hash") {
    httplib::Client client("127.0.0.1", std::stoi(kestle.base().substr(kestle.base().rfind(':') + 1)));
    client.Post("/__control/held", json{{"sha256", sha256}, {"size", size}, {"how", how}}.dump(), "application/json");
  }
  std::size_t link_requests() {
    std::size_t found = 0;
    for (const auto& entry : kestle.log()) found += entry["path"] == "/api/library/link";
    return found;
  }
  // Every path below the root with its size (folders as -1), as `find` would list them.
  std::map<std::string, std::int64_t> listing(const fs::path& root) {
    std::map<std::string, std::int64_t> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      found[entry.path().string()] = entry.is_directory() ? -1 : static_cast<std::int64_t>(entry.file_size());
    return found;
  }

  FakeKestle kestle;
  ScopedEnv server{"SONVELLA_SERVER", kestle.base().c_str()};
  ServiceApp app;
  LibraryFixture db;
  fs::path music;
  std::mutex events_mutex;
  std::vector<std::string> events;
  static inline int runs_ = 0;
  const std::string album = local_id("loca", 1);
};

TEST_F(AlbumRemovalTest, PreviewAnswersItsKeysInOrderAndNothingForAnUnknownAlbum) {
  add_track(1, "Artist/Album/01.flac", album, 1);
  add_track(2, "Artist/Album/02.flac", album, 2);
  const auto preview = run_command(*app.app, "library_remove_preview", {{"id", album}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(answer_of(preview).dump(), R"({"songs":2,"bytes":14,"folder":")" + (music / "Artist/Album").string() +
                                           R"(","near":null,"localAlbumId":")" + album + R"("})");
  for (const char* id : {"al-online-1", "loca000000000000000000000999"}) {
    const auto none = run_command(*app.app, "library_remove_preview", {{"id", id}});
    EXPECT_EQ(answer_of(none).dump(), R"({"songs":0,"bytes":0,"folder":null,"near":null,"localAlbumId":null})");
  }
  EXPECT_TRUE(fs::exists(music / "Artist/Album/01.flac"));
}

// The Trash entries GIO made for these old paths: the .trashinfo's Path= -> the item in files/.
std::map<std::string, fs::path> trashed_items() {
  std::map<std::string, fs::path> items;
  const fs::path trash = private_home() / "data" / "Trash";
  std::error_code error;
  for (const auto& info : fs::directory_iterator(trash / "info", error)) {
    std::ifstream in(info.path());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Path=")) {
        const std::string name = info.path().stem().string();
        items[line.substr(5)] = trash / "files" / name;
      }
  }
  return items;
}

TEST_F(AlbumRemovalTest, TheAlbumAndItsKeptCopiesGoToTheTrashAndItsRowsGo) {
  const auto first = add_track(1, "Artist/Album/01.flac", album, 1);
  const auto missing = add_track(3, "Artist/Album/03.flac", album, 3, /*gone=*/true);
  const auto second = add_track(2, "Artist/Album/02.flac", album, 2);
  const auto other = add_track(4, "Other/x.flac", local_id("loca", 2));
  write_file(music / "Artist/.DS_Store", "mac");
  write_file(music / ".sonvella/versions" / first / "1-2-3-01.flac", "kept");
  db.exec("INSERT INTO versions (track_id, album_id, original, copy, bytes, edit_id, created_at) VALUES (" +
          sql_text(first) + ", " + sql_text(album) + ", 'o', 'c', 4, '1-2-3', 0)");
  db.exec("INSERT INTO links VALUES ('k1', " + sql_text(first) + ", 't1', 'a1', 'h', 'upload', 0)");
  db.exec("INSERT INTO links VALUES ('k2', " + sql_text(first) + ", 't1', 'a1', 'h', 'hash', 0)");
  db.exec("INSERT INTO outbox (account, track_id, state, convert, added_at) VALUES ('k1', " + sql_text(second) +
          ", 'waiting', 'keep', 0)");
  db.exec("INSERT INTO stars VALUES (" + sql_text(first) + "), (" + sql_text(album) + "), (" + sql_text(other) + ")");
  db.exec("INSERT INTO hashes VALUES (" + sql_text((music / "Artist/Album/01.flac").string()) + ", 7, 1, 'x')");

  const auto removed = run_command(*app.app, "library_remove_album", {{"id", album}, {"keepInKestle", false}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(answer_of(removed), nlohmann::ordered_json({first, second, missing}));

  const auto items = trashed_items();
  for (const auto& old : {music / "Artist/Album", music / ".sonvella/versions" / first}) {
    ASSERT_TRUE(items.contains(old.string())) << old;
    EXPECT_TRUE(fs::is_directory(items.at(old.string()))) << old;
  }
  EXPECT_TRUE(fs::exists(items.at((music / "Artist/Album").string()) / "02.flac"));
  EXPECT_FALSE(fs::exists(music / "Artist")) << "left with only .DS_Store, it goes";
  EXPECT_TRUE(fs::is_directory(music / ".sonvella/versions"));
  EXPECT_TRUE(fs::exists(music / "Other/x.flac"));

  const std::string ids = "(" + sql_text(first) + ", " + sql_text(second) + ", " + sql_text(missing) + ")";
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE id IN " + ids), 0);
  for (const char* table : {"links", "outbox", "versions"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE track_id IN " + ids), 0) << table;
  EXPECT_EQ(count("SELECT count(*) FROM hashes"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM stars"), 1) << "only the other album's track keeps its star";
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 1);
  EXPECT_EQ(events_seen(), (std::vector<std::string>{"library-changed", "online"}));
}

// Signed in, an online album's linked local tracks go; the album keeps its star while one of its
// tracks is left; the offline index forgets the copy those tracks came from, and an index that
// doesn't read is left byte for byte.
TEST_F(AlbumRemovalTest, AnOnlineAlbumTakesItsLinkedTracksAndItsOfflineEntry) {
  const auto session = sign_in();
  platform::ScriptedTrash trash(private_home() / "bin");
  platform::use_trash(&trash);
  const auto key = account_key(session);
  const auto linked = add_track(1, "A/01.flac", album, 1);
  add_track(2, "A/02.flac", album, 2);
  db.exec("INSERT INTO links VALUES (" + sql_text(key) + ", " + sql_text(linked) + ", 't1', 'alb-on', 'h', 'download', 0)");
  db.exec("INSERT INTO stars VALUES (" + sql_text(album) + ")");
  OfflineAlbum kept{"alb-on", "On", "Artist", {{"t1", "/x/01.flac"}}, 0, 5, 9, "/x", false};
  OfflineAlbum other{"alb-other", "Other", "Artist", {}, 0, 0, 9, std::nullopt, false};
  ASSERT_TRUE(write_offline_albums(*app.app, session, {kept, other, kept}));

  const auto removed = run_command(*app.app, "library_remove_album", {{"id", "alb-on"}, {"keepInKestle", false}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(answer_of(removed), nlohmann::ordered_json({linked}));
  EXPECT_EQ(trash.moved(), std::vector<fs::path>{music / "A/01.flac"});
  EXPECT_EQ(count("SELECT count(*) FROM stars"), 1);
  EXPECT_EQ(read_offline_albums(*app.app, session), std::vector<OfflineAlbum>{other});

  const auto index = offline_dir(*app.app, session) / "albums.json";
  ASSERT_TRUE(platform::replace_file(index, "[{\"albumId\": broken"));
  const auto next = add_track(3, "B/03.flac", local_id("loca", 3));
  db.exec("INSERT INTO links VALUES (" + sql_text(key) + ", " + sql_text(next) + ", 't3', 'alb-other', 'h', 'download', 0)");
  ASSERT_TRUE(run_command(*app.app, "library_remove_album", {{"id", local_id("loca", 3)}, {"keepInKestle", false}}));
  EXPECT_EQ(platform::read_whole_file(index), "[{\"albumId\": broken");
}

TEST_F(AlbumRemovalTest, ATrashFailureMovesBackWhatWentAndChangesNothing) {
  const auto first = add_track(1, "A/01.flac", album, 1);
  add_track(2, "A/02.flac", album, 2);
  write_file(music / "A/other.flac", "other album");
  platform::ScriptedTrash trash(private_home() / "bin");
  trash.fail_at = 1;
  platform::use_trash(&trash);
  const auto removed = run_command(*app.app, "library_remove_album", {{"id", album}, {"keepInKestle", false}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Couldn't move the files to the Trash: Scripted failure");
  EXPECT_TRUE(fs::exists(music / "A/01.flac"));
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 2);
  EXPECT_TRUE(events_seen().empty());
}

TEST_F(AlbumRemovalTest, NothingToRemoveAndADatabaseFailureAfterTheTrashAreSaid) {
  const auto first = add_track(1, "A/01.flac", album, 1);
  const auto unknown = run_command(*app.app, "library_remove_album",
                                   {{"id", local_id("loca", 9)}, {"keepInKestle", false}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "None of this album's files are in your folders");

  // The rows can't be deleted once the files are in the Trash: the database's own words, every
  // row kept as one transaction, and no change announced.
  platform::ScriptedTrash trash(private_home() / "bin");
  platform::use_trash(&trash);
  db.exec("INSERT INTO stars VALUES (" + sql_text(first) + ")");
  db.exec("CREATE TRIGGER keep_versions BEFORE DELETE ON versions BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  db.exec("INSERT INTO versions (track_id, album_id, original, copy, bytes, edit_id, created_at) VALUES (" +
          sql_text(first) + ", " + sql_text(album) + ", 'o', 'c', 4, '1-2-3', 0)");
  const auto removed = run_command(*app.app, "library_remove_album", {{"id", album}, {"keepInKestle", false}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "disk I/O error");
  EXPECT_EQ(trash.moved(), std::vector<fs::path>{music / "A"});
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM stars"), 1);
  EXPECT_TRUE(events_seen().empty());
}

// The real Trash: the second file lies on a file system without a usable Trash (the system's
// shared-memory mount, which GLib refuses), so the first, already moved, comes back.
TEST_F(AlbumRemovalTest, TheSystemTrashPutsBackWhatItMovedWhenALaterItemFails) {
  const fs::path elsewhere = "/dev/shm/sonvella-remove-" + std::to_string(::getpid());
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  write_file(music / "A/other.flac", "other album");
  write_file(elsewhere / "M/B/other.flac", "other album");
  add_track(1, "A/01.flac", album, 1);
  add_track(2, (elsewhere / "M/B/02.flac").string(), album, 2);
  const auto before = listing(music);
  const auto removed = run_command(*app.app, "library_remove_album", {{"id", album}, {"keepInKestle", false}});
  fs::remove_all(elsewhere);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("Couldn't move the files to the Trash: ")) << removed.error();
  EXPECT_EQ(listing(music), before);
  EXPECT_FALSE(trashed_items().contains((music / "A/01.flac").string()));
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 2);
  EXPECT_TRUE(events_seen().empty());
}

TEST_F(AlbumRemovalTest, KeepingItInTheKestleRemovesNothingUntilEverySongIsThere) {
  const auto first = add_track(1, "A/01.flac", album, 1);
  const auto second = add_track(2, "A/02.flac", album, 2);
  const auto alone = add_track(3, "B/03.flac", local_id("loca", 2), 1);
  const auto keep = [&](const std::string& id) {
    return run_command(*app.app, "library_remove_album", {{"id", id}, {"keepInKestle", true}});
  };
  const auto before = listing(music);
  EXPECT_EQ(keep(album).error(), "Sign in to check your Kestle");

  const auto session = sign_in();
  const auto sha = [&](const std::string& rel) { return file_sha256(*db.library, (music / rel).string()).value(); };
  EXPECT_EQ(keep(local_id("loca", 2)).error(), "1 of 1 song aren't in your Kestle yet, so nothing was deleted");
  hold(sha("A/01.flac"), 7);
  EXPECT_EQ(keep(album).error(), "1 of 2 songs aren't in your Kestle yet, so nothing was deleted");
  hold(sha("A/02.flac"), 7);
  db.exec("INSERT INTO outbox (account, track_id, state, convert, added_at) VALUES (" + sql_text(account_key(session)) +
          ", " + sql_text(second) + ", 'failed', 'keep', 0)");
  EXPECT_EQ(keep(album).error(), "1 of 2 songs aren't in your Kestle yet, so nothing was deleted")
      << "a held file still queued for upload doesn't count";

  kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 401}}}}});
  EXPECT_EQ(keep(album).error(), "Sign in again to check your Kestle");
  kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 500}, {"body", R"({"error":"Down for a bit"})"}}}}});
  EXPECT_TRUE(keep(album).error().starts_with("Couldn't check your Kestle: "));
  EXPECT_EQ(listing(music), before);
  EXPECT_TRUE(events_seen().empty());

  db.exec("DELETE FROM outbox");
  platform::ScriptedTrash trash(private_home() / "bin");
  platform::use_trash(&trash);
  const auto removed = keep(album);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(answer_of(removed), nlohmann::ordered_json({first, second}));
  (void)alone;
}

TEST_F(AlbumRemovalTest, TheKestleCheckCountsHeldQueuedAndMissingSongs) {
  EXPECT_EQ(run_command(*app.app, "library_kestle_check", {{"id", album}}).error(), "Sign in to check your Kestle");
  const auto session = sign_in();
  add_track(1, "A/01.flac", album, 1);
  const auto queued = add_track(2, "A/02.flac", album, 2);
  add_track(3, "B/03.flac", local_id("loca", 2), 1, /*gone=*/true);
  for (const char* rel : {"A/01.flac", "A/02.flac"}) {
    // Written an hour before they are hashed: a hash made within a file's last-modified second is not kept.
    fs::last_write_time(music / rel, fs::file_time_type::clock::now() - std::chrono::hours(1));
    hold(file_sha256(*db.library, (music / rel).string()).value(), 7);
  }
  db.exec("INSERT INTO outbox (account, track_id, state, convert, added_at) VALUES (" + sql_text(account_key(session)) +
          ", " + sql_text(queued) + ", 'waiting', 'keep', 0)");
  kestle.reset();
  const auto check = [&](const std::string& id) {
    const auto answer = run_command(*app.app, "library_kestle_check", {{"id", id}});
    return answer ? answer_of(answer).dump() : answer.error();
  };
  // The answer for these counts, naming the local album they are of (null without songs).
  const auto counts = [](int songs, int in_kestle, int uploading, const std::string& local) {
    return nlohmann::ordered_json{{"songs", songs}, {"inKestle", in_kestle}, {"uploading", uploading},
                                  {"localAlbumId", local.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(local)}}
        .dump();
  };
  EXPECT_EQ(check(album), counts(2, 1, 1, album));
  EXPECT_EQ(link_requests(), 1u);

  db.exec("UPDATE tracks SET missing = 1 WHERE album_id = " + sql_text(local_id("loca", 2)));
  EXPECT_EQ(check(local_id("loca", 2)), counts(1, 0, 0, local_id("loca", 2)));
  EXPECT_EQ(check("loca000000000000000000000999"), counts(0, 0, 0, ""));
  EXPECT_EQ(link_requests(), 1u) << "nothing to ask about, nothing asked";

  // A file rewritten with the same size and time is not read again: the kept hash answers.
  const fs::path first = music / "A/01.flac";
  const auto mtime = fs::last_write_time(first);
  write_file(first, "audio 9");
  fs::last_write_time(first, mtime);
  EXPECT_EQ(check(album), counts(2, 1, 1, album));

  // Two tracks with the same bytes both count; a file the service only matched another way doesn't.
  const auto copies = local_id("loca", 4);
  for (int n : {5, 6, 7}) add_track(n, "C/0" + std::to_string(n) + ".flac", copies, n);
  write_file(music / "C/06.flac", "audio 5");
  const auto sha = [&](const std::string& rel) { return file_sha256(*db.library, (music / rel).string()).value(); };
  hold(sha("C/05.flac"), 7);
  hold(sha("C/07.flac"), 7, "tags");
  EXPECT_EQ(check(copies), counts(3, 2, 0, copies));

  // An online album's id stands for the local tracks linked to it, and names their local album.
  const auto linked = sql_text(local_id("loct", 5));
  db.exec("INSERT INTO links VALUES (" + sql_text(account_key(session)) + ", " + linked + ", 't5', 'alb-on', 'h', 'hash', 0)");
  EXPECT_EQ(check("alb-on"), counts(1, 1, 0, copies));
}

}  // namespace
}  // namespace sonvella::test

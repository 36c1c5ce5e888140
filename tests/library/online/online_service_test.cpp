// The online parts against the fake Kestle over loopback, on a real library.db and real files: the
// worker's lookup in slices, the link request's batches, the hash cache, the edit push's groups and
// its one thread, the wording of refusals.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/online/edit_push.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/service/account.h"
#include "tests/library/online/online_kestle_fixture.h"

namespace sonvella::test {
namespace {

class OnlineServiceTest : public OnlineKestleTest {};

TEST_F(OnlineServiceTest, LookupGoesInSlicesOf200AndAsksAboutEachTrackOnceUntilItChanges) {
  for (int n = 1; n <= 450; ++n) add_track(n, local_id("loca", 1), "file " + std::to_string(n));
  const auto files_asked = [&] {
    std::vector<std::size_t> sizes;
    for (const auto& request : requests("POST", "/api/library/link"))
      sizes.push_back(nlohmann::json::parse(request["body"].get<std::string>())["files"].size());
    return sizes;
  };
  std::vector<bool> follow;
  for (int cycle = 0; cycle < 4; ++cycle) {
    const auto outcome = run_online_cycle(*app.app, *db.library, session, kestle.base());
    EXPECT_FALSE(outcome.changed) << "nothing was linked, so the page is told nothing; cycle " << cycle;
    follow.push_back(outcome.follow_at_once);
  }
  EXPECT_EQ(files_asked(), (std::vector<std::size_t>{200, 200, 50}));
  // More to look up: the next cycle follows at once; then the worker rests.
  EXPECT_EQ(follow, (std::vector<bool>{true, true, false, false}));

  // A walk from the start again (a scan's end, a start of the program): what was asked about is
  // passed over unless its file changed; another account asks about everything.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::size_t> asked;
  };
  auto other = session;
  other.username = "bob";
  const auto file_of = [&](int n) { return db.folder.path() / "music" / (std::to_string(100000 + n) + ".flac"); };
  const Case cases[] = {
      {"nothing changed", [] {}, {}},
      {"a size changed", [&] { db.exec("UPDATE tracks SET size = size + 1 WHERE id = " + sql_text(local_id("loct", 7))); }, {1}},
      {"a time changed", [&] { db.exec("UPDATE tracks SET mtime = mtime + 1 WHERE id = " + sql_text(local_id("loct", 400))); }, {1}},
      {"a track is new", [&] { add_track(451, local_id("loca", 1), "file 451"); }, {1}},
      // A file that can't be read is left out of the request, and asked about at the next walk.
      {"a file can't be read", [&] {
         std::filesystem::rename(file_of(9), file_of(9).string() + ".away");
         db.exec("UPDATE tracks SET mtime = mtime + 1 WHERE id = " + sql_text(local_id("loct", 9)));
       }, {}},
      {"it can be read again", [&] { std::filesystem::rename(file_of(9).string() + ".away", file_of(9)); }, {1}},
  };
  for (const auto& c : cases) {
    kestle.reset();
    c.change();
    reset_online_lookup();
    run_online_cycle(*app.app, *db.library, session, kestle.base());
    EXPECT_EQ(files_asked(), c.asked) << c.what;
  }
  kestle.reset();
  reset_online_lookup();
  run_online_cycle(*app.app, *db.library, other, kestle.base());
  EXPECT_EQ(files_asked(), (std::vector<std::size_t>{200})) << "another account";
  // Music put online from a rip may be a file asked about before: everything is asked about again.
  kestle.reset();
  forget_online_lookup();
  run_online_cycle(*app.app, *db.library, session, kestle.base());
  EXPECT_EQ(files_asked(), (std::vector<std::size_t>{200})) << "forgotten";
}

TEST_F(OnlineServiceTest, AHandledAlbumIsToldAtOnceAndFailingWritesRest) {
  const std::string album = local_id("loca", 1);
  const auto queue = [&](int n) {
    db.exec("INSERT INTO outbox (account, track_id, state, convert, decision, added_at) VALUES (" +
            sql_text(account_key(session)) + ", " + sql_text(local_id("loct", n)) + ", 'waiting', 'flac', NULL, 1)");
  };
  const auto cycle = [&] { return run_online_cycle(*app.app, *db.library, session, kestle.base()); };
  const auto waiting = [&] {
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare("SELECT count(*) FROM outbox WHERE state = 'waiting'");
    return statement->step().value_or(false) ? statement->integer(0) : -1;
  };

  // The lookup can't be answered: its line is written, the upload step still runs, and the lookup
  // is asked again next cycle.
  add_track(1, album, "fLaC one");
  add_track(9, local_id("loca", 2), "fLaC nine, not queued");
  queue(1);
  kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 500}, {"body", "{\"error\":\"Busy\"}"}}}}});
  testing::internal::CaptureStderr();
  auto outcome = cycle();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("Looking for music already in the Kestle waits: The server answered 500\n"), std::string::npos) << lines;
  EXPECT_EQ(requests("POST", "/api/uploads").size(), 1u);
  EXPECT_TRUE(outcome.changed);
  EXPECT_TRUE(outcome.follow_at_once);
  EXPECT_EQ(waiting(), 0);
  kestle.reset();
  cycle();
  EXPECT_EQ(requests("POST", "/api/library/link").size(), 1u) << "the lookup ran again";

  // Every write of the queue fails: the page still hears of the handled album, but the worker
  // rests before it sends the album again.
  add_track(2, album, "fLaC two");
  queue(2);
  db.exec("CREATE TRIGGER stuck BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  db.exec("CREATE TRIGGER kept BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  outcome = cycle();
  EXPECT_TRUE(outcome.changed);
  EXPECT_FALSE(outcome.follow_at_once);
  EXPECT_EQ(waiting(), 1);

  // Nothing waits: rows of tracks that are gone leave the queue.
  db.exec("DROP TRIGGER stuck");
  db.exec("DROP TRIGGER kept");
  db.exec("DELETE FROM outbox");
  queue(3);
  outcome = cycle();
  EXPECT_FALSE(outcome.changed);
  EXPECT_FALSE(outcome.follow_at_once);
  auto hold = db.library->conn.lock();
  auto rows = hold->prepare("SELECT count(*) FROM outbox");
  ASSERT_TRUE(rows->step().value_or(false));
  EXPECT_EQ(rows->integer(0), 0);
}

TEST_F(OnlineServiceTest, HeldBytesAreLinkedByHash) {
  add_track(1, local_id("loca", 1), "held bytes");
  add_track(2, local_id("loca", 1), "other bytes");
  const auto sha = file_sha256(*db.library, (db.folder.path() / "music" / "100001.flac").string());
  ASSERT_TRUE(sha);
  hold(*sha, 10, "trk-x", "alb-x");
  const auto outcome = run_online_cycle(*app.app, *db.library, session, kestle.base());
  EXPECT_TRUE(outcome.changed);
  // The page is told which track and albums (local and online) changed.
  EXPECT_EQ(outcome.news.payload().dump(),
            nlohmann::ordered_json({{"tracks", nlohmann::ordered_json::array({local_id("loct", 1)})},
                                    {"albums", nlohmann::ordered_json::array({"alb-x", local_id("loca", 1)})}})
                .dump());
  auto hold_lock = db.library->conn.lock();
  const auto links = links_by_track(hold_lock.db(), session);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links.at(local_id("loct", 1)).server_track_id, "trk-x");
  EXPECT_EQ(links.at(local_id("loct", 1)).server_album_id, "alb-x");
}

TEST_F(OnlineServiceTest, LinkRequestsCarryAtMost1000Files) {
  std::vector<LinkQuery> files;
  for (int n = 0; n < 1001; ++n) files.push_back(LinkQuery{std::string(64, 'a'), n, std::nullopt});
  const auto answer = post_links(kestle.base(), &session, files);
  ASSERT_TRUE(answer);
  const auto sent = requests("POST", "/api/library/link");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[1]["body"].get<std::string>())["files"].size(), 1u);
  EXPECT_TRUE(post_links(kestle.base(), &session, {}).value().empty());
  EXPECT_EQ(requests("POST", "/api/library/link").size(), 2u);

  kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 401}}}}});
  const auto signed_out = post_links(kestle.base(), &session, files);
  ASSERT_FALSE(signed_out);
  EXPECT_TRUE(signed_out.error().is_signed_out());

  // A 200 answer that can't be read gives that batch nothing and the next batch still counts; any
  // status but 200 fails with its number.
  const std::vector<LinkQuery> one{LinkQuery{std::string(64, 'b'), 3, std::nullopt}};
  for (const char* body : {"not json", "{\"found\": []}", "{\"links\": {}}", "[]", "{\"links\": [{\"sha256\": 1}]}"}) {
    kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 200}, {"body", body}}}}});
    const auto answer = post_links(kestle.base(), &session, one);
    ASSERT_TRUE(answer) << body;
    EXPECT_TRUE(answer->empty()) << body;
  }
  kestle.fault({{"path", "/api/library/link"}, {"actions", {{{"status", 201}, {"body", "{\"links\": []}"}}}}});
  const auto created = post_links(kestle.base(), &session, one);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().sentence, "The server answered 201");
}

TEST_F(OnlineServiceTest, HashCacheFollowsSizeAndTime) {
  const auto path = (db.folder.path() / "f.bin").string();
  const auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  const auto set_mtime = [&](std::int64_t seconds) {
    struct utimbuf times {static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  };
  write("");
  EXPECT_EQ(file_sha256(*db.library, path).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write("abc");
  set_mtime(5000);
  const auto first = file_sha256(*db.library, path).value();
  write("xyz");  // same size: while the time is the same, the kept hash answers
  set_mtime(5000);
  EXPECT_EQ(file_sha256(*db.library, path).value(), first);
  set_mtime(5001);
  EXPECT_EQ(file_sha256(*db.library, path).value(), "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
  // Hashed within its last-modified second (a minute ahead here), then written again at the same
  // size and time: no hash was kept for it.
  const auto later = static_cast<std::int64_t>(::time(nullptr)) + 60;
  write("abc");
  set_mtime(later);
  EXPECT_EQ(file_sha256(*db.library, path).value(), first);
  write("xyz");
  set_mtime(later);
  EXPECT_EQ(file_sha256(*db.library, path).value(), "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
  set_mtime(-100);
  (void)file_sha256(*db.library, path);
  auto hold_lock = db.library->conn.lock();
  auto statement = hold_lock->prepare("SELECT size, mtime FROM hashes WHERE path = ?1");
  statement->bind(1, path);
  ASSERT_TRUE(statement->step().value_or(false));
  EXPECT_EQ(statement->integer(0), 3);
  EXPECT_EQ(statement->integer(1), 0);  // before 1970
}

TEST(OnlineWording, ServerErrorMessage) {
  const struct {
    std::uint16_t status;
    std::string body;
    std::string message;
  } cases[] = {
      {403, "  {\"error\": \"No room\"}  ", "No room"},
      {400, "{\"error\": \"\"}", ""},
      {500, "{\"error\": 5}", "{\"error\": 5}"},
      {502, "\n<html>Bad gateway</html>\n", "<html>Bad gateway</html>"},
      {503, " \n\t ", "The server answered 503"},
      {500, std::string("bad \xff byte"), "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    ServerAnswer answer;
    answer.status = c.status;
    answer.body = c.body;
    EXPECT_EQ(server_error_message(answer), c.message) << c.body;
  }
}

class EditPushTest : public OnlineServiceTest {};

TEST_F(EditPushTest, AlbumEditGoesToEachOnlineAlbumWithItsOwnTracks) {
  const auto album = local_id("loca", 1);
  for (int n = 1; n <= 3; ++n) {
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = "/m/" + std::to_string(n) + ".flac";
    spec.album_id = album;
    spec.track_no = std::to_string(n);
    db.insert(spec);
  }
  hold(std::string(64, '1'), 1, "s1", "A");
  hold(std::string(64, '2'), 1, "s2", "B");
  hold(std::string(64, '3'), 1, "s3", "A");
  {
    auto hold_lock = db.library->conn.lock();
    link_track(hold_lock.db(), session, local_id("loct", 1), "s1", "A", "h", "hash");
    link_track(hold_lock.db(), session, local_id("loct", 2), "s2", "B", "h", "hash");
    link_track(hold_lock.db(), session, local_id("loct", 3), "s3", "A", "h", "hash");
  }
  const nlohmann::json body = {{"name", "New"},
                               {"tracks", {{{"id", local_id("loct", 1)}, {"title", "x"}},
                                           {{"id", local_id("loct", 2)}, {"title", "y"}},
                                           {{"id", "loct-unknown"}, {"title", "z"}}}}};
  const auto result = push_album_edit(*db.library, session, kestle.base(), AlbumTagsPush{body, album});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, PushResult::changed);
  const auto sent = requests("PATCH", "/api/library/albums/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/api/library/albums/A");
  EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>())["tracks"],
            (nlohmann::json{{{"id", "s1"}, {"title", "x"}}}));
  EXPECT_EQ(nlohmann::json::parse(sent[1]["body"].get<std::string>())["tracks"],
            (nlohmann::json{{{"id", "s2"}, {"title", "y"}}}));

  // The second online album refuses: the first keeps its change, one line names the refusal, and
  // no event follows. 500 pushes queue behind it on the one push thread.
  kestle.reset();
  kestle.fault({{"path", "/api/library/albums/B"}, {"actions", {{{"status", 403}, {"body", R"({"error":"Not yours"})"}}}}});
  std::mutex mutex;
  std::vector<std::string> events;
  app.app->events().subscribe([&](const Event& event) {
    std::lock_guard lock(mutex);
    events.push_back(event.name);
  });
  const auto threads_before = edit_push_threads_started();
  testing::internal::CaptureStderr();
  queue_album_edit_push(*app.app, db.library, session, kestle.base(), AlbumTagsPush{body, album});
  for (int n = 0; n < 500; ++n)
    queue_album_edit_push(*app.app, db.library, session, kestle.base(), TrackTagsPush{nlohmann::json::object(), "loct-none"});
  stop_edit_pushes();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The edit didn't reach the online copy: Not yours\n");
  EXPECT_EQ(edit_push_threads_started() - threads_before, 1u);
  EXPECT_EQ(requests("PATCH", "/api/library/albums/").size(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(events.empty());
}

TEST_F(EditPushTest, ATrackEditGoesToItsLinkedOnlineTrackOnly) {
  add_track(1, local_id("loca", 1), "one");
  add_track(2, local_id("loca", 1), "two");
  {
    auto hold_lock = db.library->conn.lock();
    link_track(hold_lock.db(), session, local_id("loct", 1), "trk1", "alb1", "h", "hash");
  }
  const nlohmann::json body = {{"title", "Renamed"}, {"trackNo", 4}};
  auto result = push_album_edit(*db.library, session, kestle.base(), TrackTagsPush{body, local_id("loct", 1)});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, PushResult::changed);
  const auto sent = requests("PATCH", "/api/library/tracks/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/library/tracks/trk1");
  EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>()), body);

  // An unlinked track has no online copy to change; a refusal comes back as its sentence.
  result = push_album_edit(*db.library, session, kestle.base(), TrackTagsPush{body, local_id("loct", 2)});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, PushResult::unchanged);
  EXPECT_EQ(requests("PATCH", "/api/library/tracks/").size(), 1u);
  kestle.fault({{"path", "/api/library/tracks/trk1"}, {"actions", {{{"status", 409}, {"body", R"({"error":"Busy"})"}}}}});
  result = push_album_edit(*db.library, session, kestle.base(), TrackTagsPush{body, local_id("loct", 1)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Busy");
}

TEST_F(EditPushTest, ResyncSendsOnlyWhatDiffers) {
  const auto album = local_id("loca", 1);
  RowSpec spec;
  spec.id = local_id("loct", 1);
  spec.path = "/m/1.flac";
  spec.album_id = album;
  spec.album = "First Light";
  spec.album_artist = "Ada Band";
  spec.year = "2001";
  spec.track_no = "1";
  spec.title = "Morning";
  spec.artist = "Unknown Artist";  // never sent, though the online tracks name no artist
  db.insert(spec);
  spec.id = local_id("loct", 2);
  spec.path = "/m/2.flac";
  spec.track_no = "NULL";
  spec.title = "Noon, edited";
  db.insert(spec);
  {
    auto hold_lock = db.library->conn.lock();
    link_track(hold_lock.db(), session, local_id("loct", 1), "trk1", "alb1", "h", "hash");
    link_track(hold_lock.db(), session, local_id("loct", 2), "trk2", "alb1", "h", "hash");
  }
  const auto result = push_album_edit(*db.library, session, kestle.base(), AlbumResyncPush{album});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, PushResult::changed);
  const auto albums = requests("PATCH", "/api/library/albums/");
  ASSERT_EQ(albums.size(), 1u);
  // The name, artist and year agree; the second track lost its number here.
  EXPECT_EQ(nlohmann::json::parse(albums[0]["body"].get<std::string>()),
            (nlohmann::json{{"tracks", {{{"discNo", nullptr}, {"id", "trk2"}, {"trackNo", nullptr}}}}}));
  const auto tracks = requests("PATCH", "/api/library/tracks/");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["path"], "/api/library/tracks/trk2");
  EXPECT_EQ(nlohmann::json::parse(tracks[0]["body"].get<std::string>()), (nlohmann::json{{"title", "Noon, edited"}}));
}

// A new local cover and an applied release match reach every online album holding the local
// album's tracks, through the push queue: the folder's picture as it is, with its type, and the
// release; the match's answer moves the links to the album id it names.
TEST_F(EditPushTest, CoverAndMatchGoToEachOnlineAlbum) {
  const auto album = local_id("loca", 1);
  add_track(1, album, "one");
  add_track(2, album, "two");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
  std::ofstream(db.folder.path() / "music" / "cover.png", std::ios::binary) << png;
  hold(std::string(64, '1'), 1, "s1", "A");
  hold(std::string(64, '2'), 1, "s2", "B");
  {
    auto hold_lock = db.library->conn.lock();
    link_track(hold_lock.db(), session, local_id("loct", 1), "s1", "A", "h", "hash");
    link_track(hold_lock.db(), session, local_id("loct", 2), "s2", "B", "h", "hash");
  }
  httplib::Client control("127.0.0.1", port());
  ASSERT_EQ(control.Post("/__control/edits/rename", R"({"from":"A","to":"A2"})", "application/json")->status, 200);

  EditPush cover;
  cover.kind = EditPush::Kind::art;
  cover.album_id = album;
  EditPush match;
  match.kind = EditPush::Kind::match;
  match.album_id = album;
  match.release_mbid = "mb-1";
  testing::internal::CaptureStderr();
  queue_album_edit_push(*app.app, db.library, session, kestle.base(), online_edit_push(cover));
  queue_album_edit_push(*app.app, db.library, session, kestle.base(), online_edit_push(match));
  stop_edit_pushes();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const auto pictures = requests("PUT", "/api/library/albums/");
  ASSERT_EQ(pictures.size(), 2u);
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    EXPECT_EQ(pictures[n]["path"], n == 0 ? "/api/library/albums/A/art" : "/api/library/albums/B/art");
    EXPECT_EQ(pictures[n]["query"], "embed=true");
    EXPECT_EQ(FakeKestle::header(pictures[n], "content-type"), "image/png");
    EXPECT_EQ(pictures[n]["bodyLength"], png.size());
  }
  const auto matches = requests("POST", "/api/library/albums/");
  ASSERT_EQ(matches.size(), 2u);
  for (std::size_t n = 0; n < matches.size(); ++n) {
    EXPECT_EQ(matches[n]["path"], n == 0 ? "/api/library/albums/A/match" : "/api/library/albums/B/match");
    EXPECT_EQ(nlohmann::json::parse(matches[n]["body"].get<std::string>()), (nlohmann::json{{"releaseMbid", "mb-1"}}));
  }
  auto hold_lock = db.library->conn.lock();
  const auto links = links_by_track(hold_lock.db(), session);
  EXPECT_EQ(links.at(local_id("loct", 1)).server_album_id, "A2");
  EXPECT_EQ(links.at(local_id("loct", 2)).server_album_id, "B");
}

}  // namespace
}  // namespace sonvella::test

// The routes that change local music, through the real router against the fake service, with real
// FLAC files: a MusicBrainz match with its cover and undo, the match state after later edits,
// stars, playlists and an online album's deletion carrying online ids, covers fetched from the
// service, and the bodies of the release searches.
#include <atomic>

#include <gtest/gtest.h>

#include "apps/desktop/library/edit/safe_write.h"
#include "apps/desktop/library/local_api.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/api/local_api_app.h"
#include "tests/service/fake_kestle.h"
#include "tests/service/router_requests.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// These ids match the rows SetUp inserts for n = 1 and 2: the prefix loct, then the number padded
// with zeros to 24 digits.
const std::string first_track = local_id("loct", 1);
const std::string second_track = local_id("loct", 2);
// SetUp gives this id neither a row nor a link, so no online id can take its place in a request.
const std::string unlinked_track = local_id("loct", 3);

// The fake service with the plans its plan endpoint answers.
struct MetadataKestle : FakeKestle {
  // Each key of the plans is a release id and its value the answer for that release. A failed
  // ASSERT leaves only this helper, so the calling test runs on and fails at its own checks too.
  void script_plans(const json& plans) {
    const auto answer = control().Post("/__control/plans", plans.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
  }
};

// Every test starts signed in, with two tagged FLAC files in one album, their rows in the
// database, and links from both tracks to the online album alb1.
class EditRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.app->manage(db.library);
    // The counter is atomic, so it stays correct even if an event is delivered on another thread.
    service.app->events().subscribe([this](const Event& event) {
      if (event.name == "library-changed") ++library_changes;
    });
    music = db.folder.path() / "music";
    std::filesystem::create_directories(music);
    for (int n : {1, 2}) {
      const auto path = music / ("0" + std::to_string(n) + ".flac");
      // Makes a 0.2 second mono tone, encodes it and tags it. The steps are joined with &&, so a
      // failure in any of them gives a non-zero result and stops the setup. The tools sox, flac
      // and metaflac must be on the PATH.
      const std::string make = "sox -V1 -n -r 8000 -c 1 -b 16 '" + (music / "t.wav").string() +
                               "' synth 0.2 sine 440 && flac -s -f -o '" + path.string() + "' '" +
                               (music / "t.wav").string() + "' && metaflac --set-tag=ALBUM=Album --set-tag=ARTIST=Artist " +
                               "--set-tag=ALBUMARTIST=Artist --set-tag=TRACKNUMBER=" + std::to_string(n) +
                               " --set-tag=TITLE=Song" + std::to_string(n) + " '" + path.string() + "'";
      ASSERT_EQ(std::system(make.c_str()), 0);
      // Only the columns that tie the row to its file and album are set here; the refresh below
      // reads the rest from the file's tags.
      RowSpec row;
      row.id = local_id("loct", n);
      row.path = path.string();
      row.album_id = local_id("loca", 1);
      row.track_no = std::to_string(n);
      db.insert(row);
    }
    // LibraryFixture::insert writes '/music' as the folder of every row, so the rows are moved to
    // the real folder before they are refreshed.
    db.exec("UPDATE tracks SET folder = " + sql_text(music.string()));
    // The rows as a scan leaves them: read from the files and grouped.
    ASSERT_TRUE(refresh_tracks(*db.library, {{music.string(), path_of(1).string()}, {music.string(), path_of(2).string()}}));
    sign_in_through_the_router(*service.app);
    // Links are stored per account, and the account key comes from the session, so this can only
    // follow the sign-in.
    const auto session = load_session(*service.app);
    ASSERT_TRUE(session);
    // Both tracks link to the same online album, which lets a request on the local album go out
    // under the single id alb1.
    for (const auto& [track, online] : {std::pair{first_track, "tr1"}, std::pair{second_track, "tr2"}})
      db.exec("INSERT INTO links VALUES (" + sql_text(account_key(*session)) + ", " + sql_text(track) + ", '" +
              online + "', 'alb1', 'h', 'upload', 0)");
    // Empties the request log, so what sent() returns later comes from the test's own requests and
    // not from the setup.
    fake.reset();
  }

  // Passes one request through the router and returns its reply. It always declares a JSON body; a
  // test that sends other bytes calls proxy_route itself.
  LocalReply route(std::string method, std::string path, std::string body = {}) {
    return proxy_route(*service.app, make_request(std::move(method), std::move(path),
                                                  {{"Content-Type", "application/json"}}, std::move(body)));
  }
  // The logged requests of the fake with this method and path.
  std::vector<json> sent(const std::string& method, const std::string& path) {
    // The path must match exactly and does not include the query, which the log keeps in a field
    // of its own.
    std::vector<json> found;
    for (const auto& entry : fake.log())
      if (entry["method"] == method && entry["path"] == path) found.push_back(entry);
    return found;
  }
  // Reads the album id from the first track's row at each call, because an edit that changes the
  // tags can regroup the tracks under another id. A request should therefore never reuse an id
  // from before an edit. The connection is released on return, before the route that uses the id
  // runs. Without a row the result is empty.
  std::string album_now() {
    auto hold = db.library->conn.lock();
    auto query = hold->prepare("SELECT album_id FROM tracks WHERE id = ?1");
    query->bind(1, first_track);
    return *query->step() ? query->text(0) : "";
  }
  // Gives the names SetUp wrote, such as 01.flac for 1; the fixed leading zero suits single digits
  // only.
  std::filesystem::path path_of(int n) { return music / ("0" + std::to_string(n) + ".flac"); }
  void script_plan(const json& plans) { fake.script_plans(plans); }

  MetadataKestle fake;
  // Members are built in the order they are declared: the fake must have its address before the
  // variable is set, and the variable must be set before the app is built.
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  LocalApiApp service;
  LibraryFixture db;
  std::filesystem::path music;
  std::atomic<int> library_changes{0};
};

TEST_F(EditRoutesTest, AMatchWritesTheReleaseWithItsCoverAndShowsUntilALaterEdit) {
  // The track number is 2^32 + 2, which would become 2 if it were cut to 32 bits, while the file
  // holds 1. The plan edits only the first track by id, and its album name applies to the album.
  script_plan({{"mb-1",
                {{"candidate", {{"releaseMbid", "mb-1"}, {"releaseGroupMbid", "rg-1"}, {"title", "Release One"}}},
                 {"edit", {{"name", "Matched"}, {"tracks", json::array({{{"id", first_track}, {"title", ""},
                                                                          {"trackNo", 4294967298ULL}}})}}},
                 {"hasCover", true}}}});
  const auto matched = route("POST", "/api/library/albums/" + album_now() + "/match", R"({"releaseMbid":"mb-1"})");
  ASSERT_EQ(matched.status, 200) << matched.body;
  const auto answer = json::parse(matched.body);
  EXPECT_EQ(answer["match"]["status"], "confirmed");
  EXPECT_EQ(answer["match"]["applied"]["releaseMbid"], "mb-1");
  EXPECT_EQ(answer["match"]["applied"]["title"], "Release One");
  // Here album_now() runs after the match, so the answer must carry the id the album has once its
  // name is Matched.
  EXPECT_EQ(answer["album"]["album"]["id"], album_now());

  const auto plan = sent("POST", "/api/metadata/releases/plan");
  ASSERT_EQ(plan.size(), 1u);
  // The log keeps a request body as a JSON string, so it has to be taken out as text and parsed a
  // second time.
  const auto body = json::parse(plan[0]["body"].get<std::string>());
  EXPECT_EQ(body["releaseMbid"], "mb-1");
  EXPECT_EQ(body["tracks"][0]["id"], first_track);
  // The files have no picture yet and the plan says there is a cover, so exactly one fetch is
  // expected.
  EXPECT_EQ(sent("GET", "/api/metadata/releases/mb-1/cover").size(), 1u);

  const auto first = read_tags(path_of(1));
  EXPECT_EQ(first->album, "Matched");
  EXPECT_EQ(first->release_mbid, "mb-1");
  EXPECT_EQ(first->title, std::nullopt) << "an empty title is all a Vorbis comment can hold of \"\"";
  EXPECT_EQ(first->track_no, 1) << "a number beyond 32 bits keeps the file's, never one cut to 2";
  EXPECT_TRUE(first->has_art);

  // A later tag edit hides the match; its undo shows it again.
  const auto edited = route("PATCH", "/api/library/albums/" + album_now(), R"({"genre":"Jazz"})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(json::parse(route("GET", "/api/library/albums/" + album_now() + "/suggestions").body)["status"], "none");
  // This undoes only the genre edit. The match itself stays written in the files, so its status is
  // confirmed again.
  const auto undone = route("POST", "/api/library/albums/" + album_now() + "/match/undo", "{}");
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(json::parse(undone.body)["match"]["status"], "confirmed");

  // With art present a release's cover is never fetched; a Discogs id is recorded, not written.
  fake.reset();
  script_plan({{"discogs:9", {{"candidate", {{"releaseMbid", "discogs:9"}, {"title", "From Discogs"}}},
                              {"edit", {{"name", "Disc"}}}, {"hasCover", true}}}});
  const auto discogs = route("POST", "/api/library/albums/" + album_now() + "/match", R"({"releaseMbid":"discogs:9"})");
  ASSERT_EQ(discogs.status, 200) << discogs.body;
  EXPECT_EQ(json::parse(discogs.body)["match"]["applied"]["releaseMbid"], "discogs:9");
  // The colon of the id may appear in a path as it is or as %3A, so both spellings must be missing
  // from the log.
  EXPECT_TRUE(sent("GET", "/api/metadata/releases/discogs%3A9/cover").empty());
  EXPECT_TRUE(sent("GET", "/api/metadata/releases/discogs:9/cover").empty());
  // The id from the first match is still in the file, although the answer above names the Discogs
  // release as applied.
  EXPECT_EQ(read_tags(path_of(1))->release_mbid, "mb-1");
}

// Both routes lead to the same service endpoint; a search differs from a find by the query in its
// body.
TEST_F(EditRoutesTest, ReleaseSearchesSendTheAlbumWithoutTrackIds) {
  ASSERT_EQ(route("POST", "/api/library/albums/" + album_now() + "/match/find", "{}").status, 200);
  ASSERT_EQ(route("POST", "/api/library/albums/" + album_now() + "/match/search", R"({"query":"words"})").status, 200);
  const auto finds = sent("POST", "/api/metadata/releases/find");
  ASSERT_EQ(finds.size(), 2u);
  // The whole text is compared, so an added field such as a track id would fail here. The duration
  // of 0.0 comes from the refresh of the short files, as RowSpec had put 100.0 in the rows.
  EXPECT_EQ(finds[0]["body"], R"({"artist":"Artist","name":"Album","tracks":[{"discNo":null,"duration":0.0,)"
                              R"("title":"Song1","trackNo":1},{"discNo":null,"duration":0.0,"title":"Song2",)"
                              R"("trackNo":2}],"year":null})");
  EXPECT_EQ(json::parse(finds[1]["body"].get<std::string>())["query"], "words");
  // No row belongs to album 9, so the route has nothing to describe to the service.
  EXPECT_EQ(route("POST", "/api/library/albums/" + local_id("loca", 9) + "/match/find", "{}").status, 404);
}

TEST_F(EditRoutesTest, StarsPlaylistsAndDeletionsReachTheServiceUnderOnlineIds) {
  // The local album id goes out as alb1 because both of its tracks link to that album.
  EXPECT_EQ(route("PUT", "/api/stars/album/" + album_now()).status, 200);
  EXPECT_EQ(route("DELETE", "/api/stars/track/" + first_track).status, 200);
  EXPECT_EQ(sent("PUT", "/api/stars/album/alb1").size(), 1u);
  EXPECT_EQ(sent("DELETE", "/api/stars/track/tr1").size(), 1u);

  // The list mixes three cases: the online id on1 passes unchanged, the number 7 is dropped, and
  // the local id becomes tr2. The name is kept as sent.
  const auto playlist = route("PUT", "/api/playlists/pl1/tracks",
                              R"({"name":"x","trackIds":["on1",7,")" + second_track + R"("]})");
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  EXPECT_EQ(sent("PUT", "/api/playlists/pl1/tracks").at(0)["body"], R"({"name":"x","trackIds":["on1","tr2"]})");
  fake.reset();
  // One track without an online copy refuses the whole change, and the empty log shows that no
  // shortened list was sent.
  const auto refused = route("PUT", "/api/playlists/pl1/tracks", R"({"trackIds":[")" + unlinked_track + R"("]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["code"], "not_in_kestle");
  EXPECT_TRUE(fake.log().empty());

  // Both links written by SetUp name alb1, so deleting that album must leave the table empty.
  EXPECT_EQ(route("DELETE", "/api/library/albums/alb1").status, 200);
  auto hold = db.library->conn.lock();
  auto links = hold->prepare("SELECT count(*) FROM links");
  ASSERT_TRUE(*links->step());
  EXPECT_EQ(links->integer(0), 0) << "the deleted online album's links stay";
}

TEST_F(EditRoutesTest, CoversFromTheServiceAndTheirFailures) {
  // A cover sent as bytes tells the page nothing; one fetched from the service always does.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Only the first eight bytes are a PNG signature; the rest is filler up to 300 bytes, so
  // acceptance cannot depend on decoding a picture.
  png.resize(300, '\x01');
  // This skips route() because the body is image bytes and must not be labelled as JSON.
  const auto raw = proxy_route(*service.app, make_request("PUT", "/api/library/albums/" + album_now() + "/art", {}, png));
  ASSERT_EQ(raw.status, 200) << raw.body;
  EXPECT_EQ(json::parse(raw.body)["hasArt"], true);
  EXPECT_EQ(library_changes.load(), 0);
  const auto from_release = route("PUT", "/api/library/albums/" + album_now() + "/art/from-release", R"({"releaseMbid":"mb-2"})");
  ASSERT_EQ(from_release.status, 200) << from_release.body;
  EXPECT_TRUE(read_tags(path_of(2))->has_art);
  const auto from_option =
      route("PUT", "/api/library/albums/" + album_now() + "/art/from-option", R"({"source":"s","key":"k 1"})");
  ASSERT_EQ(from_option.status, 200) << from_option.body;
  // The space in the key must reach the service as %20, not as a plus sign.
  EXPECT_EQ(sent("GET", "/api/cover-options/full").at(0)["query"], "source=s&key=k%201");
  // The id loca1 has the prefix of a local album but not its 24 digits, and is still refused as
  // local.
  const auto refused = route("PUT", "/api/library/albums/" + album_now() + "/art/from-release",
                             R"({"releaseMbid":"loca1"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["code"], "local");
  // The covers fetched above have already raised the counter, so only the difference made by the
  // next request is checked.
  const int before = library_changes.load();
  const auto too_small = route("PUT", "/api/library/albums/" + album_now() + "/art/from-option",
                               R"({"source":"s","key":"k"})");
  EXPECT_EQ(too_small.status, 200) << "the fake's cover is large enough";
  EXPECT_EQ(library_changes.load(), before + 1);
}

}  // namespace
}  // namespace sonvella::test

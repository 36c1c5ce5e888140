// The local library API through the real router, against the fake service over loopback, with a
// real library.db and real audio files: the route table in its order, art in every format, and
// the files of local tracks.
#include <gtest/gtest.h>

#include "apps/desktop/library/api/album_art.h"
#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/api/play_routes.h"
#include "apps/desktop/library/local_api.h"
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

// Sends requests straight into proxy_route and checks which are answered from the local library
// and which reach the fake service, by looking at the reply and at the service's log. Each test
// starts signed out, with rows that point into a folder of generated audio files. Calling sign_in
// adds the one link between a local track and the service's tr1 and al1, so whatever depends on
// linked music has to come after it. The log is reset between cases, so a match belongs to the
// current request.
const std::filesystem::path fixtures = ART_FIXTURES_DIR;

std::string file_bytes(const std::filesystem::path& path) { return platform::read_whole_file(path).value(); }

const std::string folder_album = local_id("loca", 1);
const std::string disc_album = local_id("loca", 20);
const std::string bonus_album = local_id("loca", 21);
// This album and track have no art of their own, and they are linked only once sign_in has run.
const std::string linked_album = local_id("loca", 40);
const std::string linked_track = local_id("loct", 40);
// No row is added for this album: it is a well-formed local id that names nothing.
const std::string empty_album = local_id("loca", 99);
const std::string artist = local_id("locr", 1);

class LocalApiRouterTest : public ::testing::Test {
 protected:
  // Runs the fixture script once for the whole suite; the tests only read the files it makes.
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system((std::string(ART_FIXTURE_SCRIPT) + " " + fixtures.string()).c_str()), 0);
  }

  // The library has to be managed by the app before a request can be answered from it. The rows
  // cover the places art is looked for: a picture in the folder, pictures embedded in four
  // formats, a back cover alone, and an album kept in a disc folder. Row 50 is flagged missing and
  // its path doesn't exist, so streaming it is a 404.
  void SetUp() override {
    service.app->manage(db.library);
    add_track(1, folder_album, fixtures / "folder_cover" / "song.flac", true);
    add_track(10, local_id("loca", 10), fixtures / "embedded" / "front_and_back.flac", true);
    add_track(11, local_id("loca", 11), fixtures / "embedded" / "back_only.flac", true);
    add_track(12, local_id("loca", 12), fixtures / "embedded" / "front.mp3", true, "mp3");
    add_track(13, local_id("loca", 13), fixtures / "embedded" / "front.m4a", true, "m4a");
    add_track(14, local_id("loca", 14), fixtures / "embedded" / "front.ogg", true, "ogg");
    add_track(20, disc_album, fixtures / "disc_album" / "CD1" / "song.flac", true);
    add_track(21, bonus_album, fixtures / "disc_album" / "Bonus" / "song.flac", false);
    add_track(40, linked_album, fixtures / "disc_album" / "Bonus" / "song2.flac", false);
    RowSpec missing;
    missing.id = local_id("loct", 50);
    missing.path = "/nowhere/gone.flac";
    missing.album_id = local_id("loca", 50);
    missing.missing = "1";
    db.insert(missing);
  }

  // The same artist goes on every row added here, so the artist page has one album for each
  // distinct album id. has_art is turned into the SQL literal that RowSpec expects.
  void add_track(int n, const std::string& album, const std::filesystem::path& path, bool has_art,
                 std::string suffix = "flac") {
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = path.string();
    spec.album_id = album;
    spec.artist_id = artist;
    spec.suffix = std::move(suffix);
    spec.has_art = has_art ? "1" : "0";
    db.insert(spec);
  }

  // Signs in as the page would, then loads the stored session, because the link must be filed
  // under the key of that same account. The reset drops the sign-in requests from the log. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void sign_in() {
    sign_in_through_the_router(*service.app);
    const auto session = load_session(*service.app);
    ASSERT_TRUE(session);
    db.exec("INSERT INTO links VALUES (" + sql_text(account_key(*session)) + ", " + sql_text(linked_track) +
            ", 'tr1', 'al1', 'h', 'upload', 0)");
    fake.reset();
  }

  LocalReply route(std::string method, std::string path, HeaderList headers = {}) {
    return proxy_route(*service.app, make_request(std::move(method), std::move(path), std::move(headers)));
  }
  LocalReply route_with_body(std::string method, std::string path, HeaderList headers, std::string body) {
    return proxy_route(*service.app,
                       make_request(std::move(method), std::move(path), std::move(headers), std::move(body)));
  }

  // Whether the fake service saw this exact request (method and path) since the last reset.
  bool forwarded(const std::string& method, const std::string& path_with_query) {
    // The log keeps path and query apart, so the query is cut off and not compared. Without a
    // question mark, find gives npos and substr keeps the whole path.
    const auto at = path_with_query.find('?');
    const std::string path = path_with_query.substr(0, at);
    for (const auto& entry : fake.log())
      if (entry["method"] == method && entry["path"] == path) return true;
    return false;
  }

  // Members are built in this order: the fake must exist before its address goes into the
  // environment, and the variable must be set before the app is made. They are destroyed in
  // reverse.
  FakeKestle fake;
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  LocalApiApp service;
  LibraryFixture db;
};

struct RouteCase {
  const char* method;
  std::string path;
  bool signed_in;
  int status;        // 0: not handled, the service answered; -1: not handled, the service refused the method
  const char* code;  // the error code of a local error reply, or ""
};

// Runs the table in two passes, signed out and then signed in. The order matters because nothing
// here signs out again, and the link written by sign_in stays in the library.
TEST_F(LocalApiRouterTest, RouteTableInOrder) {
  const std::string online = "al1";
  // A lower-case get is refused here for a local id, but for the plain album list it goes on to
  // the service. linked_album's art is 404 signed out and 200 signed in, since only the service
  // has a picture for it. Streams and downloads of a local track answer 206 even though no Range
  // header is sent.
  const RouteCase cases[] = {
      // Local album detail, its refusals and the method's exact case.
      {"GET", "/api/library/albums/" + folder_album, false, 200, ""},
      {"GET", "/api/library/albums/" + folder_album, true, 200, ""},
      {"GET", "/api/library/albums/" + empty_album, false, 404, "not_found"},
      {"get", "/api/library/albums/" + folder_album, false, 400, "local"},
      {"get", "/api/library/albums", false, -1, ""},
      {"DELETE", "/api/library/albums/" + folder_album, false, 400, "local"},
      {"GET", "/api/library/tracks/" + linked_track, false, 400, "local"},
      {"PATCH", "/api/library/tracks/" + linked_track + "/x/y", true, 400, "local"},
      {"DELETE", "/api/library/albums/" + folder_album + "/art", true, 400, "local"},
      // Ids stand as they are: a percent-encoded local id is not local; empty segments are kept.
      {"GET", "/api/library/albums/" + folder_album.substr(0, 27) + "%31", false, 0, ""},
      {"GET", "/api/library/albums/", true, 0, ""},
      {"GET", "/api/library/albums/", false, 0, ""},
      {"GET", "//api/library/albums/" + folder_album, false, 200, ""},
      {"GET", "/api//library/albums/" + folder_album, false, 0, ""},
      {"GET", "/api/library/albums/" + folder_album + "/", false, 400, "local"},
      // The album list is merged here, signed in or not; online ids and other listings go to the service.
      {"GET", "/api/library/albums/" + online, true, 0, ""},
      {"GET", "/api/library/albums?sort=year", true, 200, ""},
      {"GET", "/api/library/albums", false, 200, ""},
      {"GET", "/api/library/tracks", false, 0, ""},
      {"GET", "/api/history", true, 0, ""},
      // Artists: a local artist is answered here, an unknown local one is 404, an online one forwarded.
      {"GET", "/api/library/artists/" + artist, false, 200, ""},
      {"GET", "/api/library/artists/" + local_id("locr", 9), false, 404, "not_found"},
      {"GET", "/api/library/artists/ar1", true, 0, ""},
      {"GET", "/api/library/artists/ar1", false, 0, ""},
      // Art and files.
      {"GET", "/api/art/" + folder_album, false, 200, ""},
      {"GET", "/api/art/" + empty_album, false, 404, "not_found"},
      {"GET", "/api/art/" + linked_album, false, 404, "not_found"},
      {"GET", "/api/art/" + linked_album + "?size=300", true, 200, ""},
      {"GET", "/api/art/" + online, true, 0, ""},
      {"POST", "/api/art/" + folder_album, false, 0, ""},
      {"GET", "/api/stream/" + local_id("loct", 1), false, 206, ""},
      {"GET", "/api/download/" + local_id("loct", 1), false, 206, ""},
      {"GET", "/api/stream/" + local_id("loct", 50), false, 404, "not_found"},
      {"GET", "/api/stream/tr1", true, 0, ""},  // linked, but its file isn't there
      {"GET", "/api/stream/tr1?quality=data-saver", true, 0, ""},
      // Cover choices ask the service with the album's own words; an album without tracks is forwarded.
      {"GET", "/api/library/albums/" + folder_album + "/covers", true, 200, ""},
      {"GET", "/api/library/albums/" + empty_album + "/covers", true, 0, ""},
  };
  for (const bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      if (c.signed_in != signed_in) continue;
      fake.reset();
      const LocalReply reply = route(c.method, c.path);
      const std::string what = std::string(c.method) + " " + c.path + (signed_in ? " signed in" : " signed out");
      if (c.status == -1) {
        // Node's HTTP server refuses a lower-case method before logging it.
        EXPECT_EQ(reply.body.find("\"code\""), std::string::npos) << what << " " << reply.body;
        continue;
      }
      // Only the arrival at the service is checked; the status it answered with doesn't matter for
      // routing.
      if (c.status == 0) {
        EXPECT_TRUE(forwarded(c.method, c.path)) << what << " answered " << reply.status << " " << reply.body;
        continue;
      }
      EXPECT_EQ(reply.status, c.status) << what << " " << reply.body;
      if (*c.code) {
        EXPECT_EQ(json::parse(reply.body).value("code", ""), c.code) << what;
      }
      if (c.status == 404) {
        EXPECT_EQ(json::parse(reply.body)["error"], "Not in your folders") << what;
      }
      if (c.status == 400) {
        EXPECT_EQ(json::parse(reply.body)["error"],
                  "That isn't something Sonvella can do with music on this computer yet") << what;
      }
    }
  }
}

TEST_F(LocalApiRouterTest, LocalAlbumTrackAndArtistShapes) {
  const json detail = json::parse(route("GET", "/api/library/albums/" + folder_album).body);
  EXPECT_EQ(detail["album"]["id"], folder_album);
  EXPECT_EQ(detail["album"]["location"], "computer");
  EXPECT_EQ(detail["tracks"][0]["id"], local_id("loct", 1));
  EXPECT_EQ(detail["savingFiles"], 0);
  EXPECT_FALSE(detail["album"].contains("online"));

  sign_in();
  // The album has a single track, so its one link is enough for all.
  const json linked = json::parse(route("GET", "/api/library/albums/" + linked_album).body);
  EXPECT_EQ(linked["album"]["online"], "all");
  EXPECT_EQ(linked["album"]["onlineAlbumId"], "al1");

  const LocalReply artist_reply = route("GET", "/api/library/artists/" + artist);
  EXPECT_EQ(header_of(artist_reply, "content-type"), "application/json; charset=utf-8");
  const json page = json::parse(artist_reply.body);
  EXPECT_EQ(page["artist"]["albumCount"], page["albums"].size());
}

TEST_F(LocalApiRouterTest, CoversFromEveryKindOfFile) {
  // The file is named .jpg but holds a PNG, so the expected image/png shows that the type comes
  // from the bytes and not from the name.
  const std::string front = file_bytes(fixtures / "folder_cover" / "cover.jpg");  // the front PNG
  struct ArtCase {
    std::string id;
    std::string bytes;
    const char* type;
    const char* cache;
  };
  // Picture files in a folder are answered with no-cache, embedded pictures as immutable for a
  // year, though both are asked with the same v=1. The WebP literal has NUL bytes, so the string
  // built from it ends after RIFF; for that album only the type and caching are compared.
  const ArtCase cases[] = {
      {folder_album, front, "image/png", "private, no-cache"},
      {local_id("loct", 1), front, "image/png", "private, no-cache"},
      {local_id("loca", 10), front, "image/png", "private, max-age=31536000, immutable"},
      {local_id("loca", 12), front, "image/png", "private, max-age=31536000, immutable"},
      {local_id("loca", 13), front, "image/png", "private, max-age=31536000, immutable"},
      {local_id("loca", 14), front, "image/png", "private, max-age=31536000, immutable"},
      {disc_album, "RIFF\0\0\0\0WEBPVP8 ", "image/webp", "private, no-cache"},
  };
  for (const auto& c : cases) {
    const LocalReply reply = route("GET", "/api/art/" + c.id + "?v=1&size=300");
    ASSERT_EQ(reply.status, 200) << c.id << " " << reply.body;
    // Headers are compared by position, so content-type first and cache-control second is part of
    // what is checked.
    EXPECT_EQ(reply.headers.at(0), (std::pair<std::string, std::string>{"content-type", c.type})) << c.id;
    EXPECT_EQ(reply.headers.at(1), (std::pair<std::string, std::string>{"cache-control", c.cache})) << c.id;
    if (c.id != disc_album) {
      EXPECT_EQ(reply.body, c.bytes) << c.id;
    }
  }
  // Only a back cover: that is the one answered, and it isn't the front picture.
  const LocalReply back_only = route("GET", "/api/art/" + local_id("loca", 11));
  ASSERT_EQ(back_only.status, 200);
  EXPECT_NE(back_only.body, front);
  EXPECT_TRUE(back_only.body.starts_with("\x89PNG"));
}

// The album's row has no art, so the service is asked for al1 instead. A size in the query is
// passed on, and without one 512 is asked for.
TEST_F(LocalApiRouterTest, LinkedAlbumArtComesFromTheServiceWithTheAskedSize) {
  sign_in();
  for (const auto& [query, size] : {std::pair{"?size=300", "300"}, std::pair{"", "512"}}) {
    fake.reset();
    const LocalReply reply = route("GET", "/api/art/" + linked_album + query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(header_of(reply, "cache-control"), "private, max-age=60");
    EXPECT_EQ(header_of(reply, "content-type"), "image/png");
    bool asked = false;
    // The whole query must equal the size, so an extra parameter sent along would fail too.
    for (const auto& entry : fake.log())
      if (entry["path"] == "/api/art/al1") asked = entry["query"] == std::string("size=") + size;
    EXPECT_TRUE(asked) << fake.log().dump();
  }
}

TEST_F(LocalApiRouterTest, LinkedOnlineTrackStreamsTheLocalFile) {
  sign_in();
  // Row 12 already holds this path, so it goes first and the linked track's row is then the only
  // one naming the file.
  db.exec("DELETE FROM tracks WHERE id = " + sql_text(local_id("loct", 12)));
  db.exec("UPDATE tracks SET path = " + sql_text((fixtures / "embedded" / "front.mp3").string()) +
          " WHERE id = " + sql_text(linked_track));
  // Both ends of a Range are inclusive, so 0-9 is ten bytes.
  const LocalReply reply = route("GET", "/api/stream/tr1", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, file_bytes(fixtures / "embedded" / "front.mp3").substr(0, 10));
  EXPECT_FALSE(forwarded("GET", "/api/stream/tr1"));
}

TEST_F(LocalApiRouterTest, RadioOfLinkedLocalMusicAsksWithItsKestleIds) {
  sign_in();
  const std::string unlinked = local_id("loct", 1);
  struct RadioCase {
    std::string query;
    std::string sent;  // the query the service saw
  };
  // Linked ids are swapped for the service's own, as seed and inside the exclude list, while the
  // encoded commas stay encoded. Unlinked ids, ids that are already the service's, and artists go
  // out unchanged.
  const RadioCase cases[] = {
      {"track=" + linked_track, "track=tr1"},
      {"album=" + linked_album + "&exclude=" + linked_track + "%2C" + unlinked + "%2Ctr9",
       "album=al1&exclude=tr1%2C" + unlinked + "%2Ctr9"},
      {"track=" + unlinked + "&exclude=tr1", "track=" + unlinked + "&exclude=tr1"},
      {"album=" + folder_album, "album=" + folder_album},
      {"artist=" + artist, "artist=" + artist},
  };
  for (const auto& [query, sent] : cases) {
    fake.reset();
    route("GET", "/api/radio?" + query);
    std::vector<std::string> seen;
    for (const auto& entry : fake.log())
      if (entry["path"] == "/api/radio") seen.push_back(entry["query"].get<std::string>());
    EXPECT_EQ(seen, std::vector<std::string>{sent}) << query;
  }
  // Only the seed and the exclude list are ids; an empty list stays empty.
  AccountLinks links;
  links.service_of_track.emplace(linked_track, "tr1");
  LinkIndex index;
  index.links = std::make_shared<const AccountLinks>(std::move(links));
  // Empty means that nothing had to be rewritten: x isn't a parameter that holds ids, even with a
  // linked track in it.
  EXPECT_EQ(radio_query_for_service("exclude=&x=" + linked_track, index), std::nullopt);
  // The encoded comma at the end, with nothing after it, is kept.
  EXPECT_EQ(radio_query_for_service("exclude=" + linked_track + "%2C", index), "exclude=tr1%2C");
}

TEST_F(LocalApiRouterTest, PlaysAndLyricsOfLinkedTracksGoOutUnderTheirKestleIds) {
  sign_in();
  const std::string play = json{{"trackId", linked_track}, {"submission", true}}.dump();
  const HeaderList page_headers{{"Content-Type", "application/json"}, {"X-From-Page", "1"}};
  const auto report = [&] { return route_with_body("POST", "/api/plays?at=queue", page_headers, play); };

  // The service's answer is relayed as it came; the request carries the Kestle id, the query, and
  // of the page's headers only the JSON content type.
  fake.fault({{"path", "/api/plays"}, {"actions", {{{"status", 201}, {"body", "{\"seen\":1}"}}}}});
  LocalReply reply = report();
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"seen\":1}");
  const json sent = fake.log().at(0);
  EXPECT_EQ(sent["query"], "at=queue");
  // Only trackId is replaced; submission goes through as the page sent it.
  EXPECT_EQ(json::parse(sent["body"].get<std::string>()), (json{{"trackId", "tr1"}, {"submission", true}}));
  EXPECT_EQ(FakeKestle::header(sent, "content-type"), "application/json");
  EXPECT_EQ(FakeKestle::header(sent, "x-from-page"), std::nullopt);

  // No answer: the play is dropped quietly rather than shown as a failure.
  fake.reset();
  // Several drops are listed so that a repeated attempt goes unanswered as well; a single answer
  // would be relayed instead of the quiet ok.
  fake.fault({{"path", "/api/plays"}, {"actions", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}})}});
  reply = report();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), (json{{"ok", true}}));

  // Lyrics below any sub-path reach the Kestle track's lyrics without the query; with no answer
  // the router's own forwarding and offline handling take over.
  fake.reset();
  route_with_body("PATCH", "/api/library/tracks/" + linked_track + "/lyrics/draft/1?x=1", page_headers, "{}");
  ASSERT_EQ(fake.log().size(), 1u);
  EXPECT_EQ(fake.log()[0]["path"], "/api/library/tracks/tr1/lyrics/draft/1");
  EXPECT_EQ(fake.log()[0]["query"], nullptr);
  fake.reset();
  // The drops have to cover both the lyrics request and the router's own forwarding after it; if
  // either got an answer, the code would not be offline.
  fake.fault({{"prefix", "/api/library/tracks/"}, {"actions", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}, {{"drop", true}}})}});
  reply = route_with_body("GET", "/api/library/tracks/" + linked_track + "/lyrics", {}, "");
  EXPECT_EQ(json::parse(reply.body).value("code", ""), "offline") << reply.status << " " << reply.body;
}

TEST_F(LocalApiRouterTest, AServiceRefusalReachesThePageInItsOwnWords) {
  sign_in();
  const std::string find = "/api/library/albums/" + folder_album + "/match/find";
  // The service's status isn't kept: 409, 500 and 403 all reach the page as 400 with code local.
  // Its error text is used only when the body is JSON with a string there; HTML or the number 7
  // gives the general sentence.
  const std::pair<json, std::string> cases[] = {
      {{{"status", 409}, {"body", R"({"error":"Matching is paused"})"}}, "Matching is paused"},
      {{{"status", 500}, {"body", "<html>down</html>"}}, "Sonvella said no"},
      {{{"status", 403}, {"body", R"({"error":7})"}}, "Sonvella said no"},
  };
  for (const auto& [answer, text] : cases) {
    fake.reset();
    // The page's match/find request becomes a call to this path at the service, so the fault is
    // set here.
    fake.fault({{"path", "/api/metadata/releases/find"}, {"actions", json::array({answer})}});
    const LocalReply reply = route_with_body("POST", find, {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(reply.status, 400) << text;
    EXPECT_EQ(json::parse(reply.body), (json{{"code", "local"}, {"error", text}}));
  }
}

TEST_F(LocalApiRouterTest, CoverChoicesSearchWithTheAlbumsWords) {
  sign_in();
  db.exec("UPDATE tracks SET album_artist = 'UNKNOWN Artist', album = 'Été Album' WHERE id = " +
          sql_text(local_id("loct", 1)));
  // The unknown artist is left out of the search whatever its letter case, so only the album title
  // remains. A q of two encoded spaces counts as empty and falls back to the title; in a+b%2B the
  // plus is a space and %2B a real plus.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Été Album"}, {"?q=%20%20", "Été Album"}, {"?q=a+b%2B", "a b+"}};
  for (const auto& [query, searched] : cases) {
    const LocalReply reply = route("GET", "/api/library/albums/" + folder_album + "/covers" + query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["q"], searched) << query;
  }
}

TEST(LocalApiShared, QueryStringsAndPathSegments) {
  // Names are case-sensitive, so Q is passed over, and so is the bare q without an equals sign.
  // The first q with a value wins over the later one, and the lone % at its end, which starts no
  // valid escape, is kept as it is.
  const std::optional<std::string> q = "Q=upper&q&q=a+b%2B%&q=second";
  EXPECT_EQ(parse_query_string(q, "q"), "a b+%");
  EXPECT_EQ(parse_query_string(std::string("q="), "q"), "");
  // A decoded byte that isn't valid UTF-8 becomes U+FFFD, whose three UTF-8 bytes are expected
  // here.
  EXPECT_EQ(parse_query_string(std::string("q=%FF"), "q"), "\xEF\xBF\xBD");
  EXPECT_EQ(parse_query_string(std::nullopt, "q"), std::nullopt);
  EXPECT_EQ(parse_query_string(std::string("x=1"), "q"), std::nullopt);
  // Slashes at the start are skipped, however many, but a later empty segment is kept. A slash at
  // the end therefore makes a last empty segment, and a lone slash gives just one.
  EXPECT_EQ(path_segments("/api/library/albums/"), (std::vector<std::string_view>{"api", "library", "albums", ""}));
  EXPECT_EQ(path_segments("/"), (std::vector<std::string_view>{""}));
  EXPECT_EQ(path_segments("///a//b"), (std::vector<std::string_view>{"a", "", "b"}));
  // The number in the list is passed over and the local id after it is found; the same id as a
  // plain string, not in a list, doesn't count.
  EXPECT_TRUE(body_has_local_track_ids(R"({"trackIds":[1,")" + local_id("loct", 1) + R"("]})"));
  EXPECT_FALSE(body_has_local_track_ids(R"({"trackIds":")" + local_id("loct", 1) + R"("})"));
  EXPECT_EQ(cover_file_mime_type("\x89PNG"), "image/png");
  EXPECT_EQ(cover_file_mime_type("RIFF1234WEBP"), "image/jpeg");  // 12 bytes: too short for WEBP
}

}  // namespace
}  // namespace sonvella::test

// Places in the service answers that pass through the local library API (history, playlists, an
// online album's page) and in a local album's page: the walks over the answers' shapes, the route
// through the real router against the fake service with a real library.db, and the fall-back to
// plain forwarding when the service's answer can't be annotated.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/annotated_answers.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/stored_answers.h"
#include "platform/atomic_file.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// Two local albums: loca1 with loct1 and loct2 (no cover of their own), loca2 with loct3.
class AnnotatedAnswersTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    for (int n = 1; n <= 3; ++n) {
      RowSpec row = local_track_row(n);
      row.album_id = local_id("loca", n < 3 ? 1 : 2);
      row.artist_id = local_id("locr", n < 3 ? 1 : 2);
      row.album = n < 3 ? "Local One" : "Local Two";
      row.track_no = std::to_string(n);
      db.insert(row);
    }
  }

  LocalReply route(const std::string& method, const std::string& path, const std::string& body = {}) {
    return proxy_route(*service.app, make_request(method, path, {{"Content-Type", "application/json"}}, body));
  }
  json get(const std::string& path) {
    const auto reply = route("GET", path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }
  // One saved offline album holding the given tracks.
  void save_offline(const std::string& album, const std::vector<std::string>& tracks) {
    json files = json::object();
    for (const auto& track : tracks) files[track] = "/offline/" + track + ".flac";
    const json index = json::array({{{"albumId", album}, {"title", album}, {"artist", "A"}, {"tracks", files},
                                     {"skipped", 0}, {"bytes", 1}, {"savedAt", 1}}});
    ASSERT_TRUE(platform::replace_file(offline_dir(*service.app, session()) / "albums.json", index.dump()));
  }
  ListingContext context() { return ListingContext{*service.app, db.library, fake.base(), session()}; }
  std::size_t service_requests(std::string_view path) {
    std::size_t count = 0;
    for (const auto& entry : fake.log()) count += entry["path"] == path;
    return count;
  }
};

std::vector<json> places_of(const json& records) {
  std::vector<json> out;
  for (const auto& record : records) out.push_back(record.is_object() && record.contains("place") ? record["place"] : json());
  return out;
}

TEST_F(AnnotatedAnswersTest, WalksMarkWhatTheAnswerHoldsWhereItHoldsIt) {
  sign_in();
  link(local_id("loct", 1), "st1", "sa");  // "sa" has one track: fully linked
  save_offline("off", {"offt"});
  const auto ctx = context();

  json history = {
      {"days",
       {{{"date", "d1"}, {"albums", {{{"album", {{"id", "sa"}, {"trackCount", 1}}}}, {{"album", {{"id", "x"}}}}}}},
        {{"date", "d2"}, {"albums", {{{"album", {{"id", "off"}}}}, {{"plays", 1}}}}},
        {{"date", "d3"}, {"albums", "not a list"}}}},
      {"album", {{"id", "sa"}}}};
  annotate_history(ctx, history);
  EXPECT_EQ(history["days"][0]["albums"][0]["album"]["place"], "both");
  EXPECT_EQ(history["days"][0]["albums"][1]["album"]["place"], "kestle");
  EXPECT_EQ(history["days"][1]["albums"][0]["album"]["place"], "both");
  EXPECT_EQ(history["days"][1]["albums"][1], (json{{"plays", 1}}));
  EXPECT_EQ(history["days"][2]["albums"], "not a list");
  EXPECT_FALSE(history["album"].contains("place"));  // outside the walked members

  json playlist = {{"playlist", {{"id", "p"}}},
                   {"tracks", {{{"id", "st1"}}, {{"id", "offt"}}, {{"id", "other"}}, {{"id", "st1"}}, 5}}};
  annotate_playlist_tracks(ctx, playlist);
  EXPECT_EQ(places_of(playlist["tracks"]), (std::vector<json>{"both", "both", "kestle", "both", nullptr}));
  EXPECT_FALSE(playlist["playlist"].contains("place"));

  // A household member's album stays theirs even when every track is linked here.
  json shared = {{"album", {{"id", "sa"}, {"trackCount", 1}, {"owner", "bo"}}}, {"tracks", {{{"id", "st1"}}, {{"id", "z"}}}}};
  annotate_server_album_detail(ctx, shared);
  EXPECT_EQ(shared["album"]["place"], "kestle");
  EXPECT_EQ(places_of(shared["tracks"]), (std::vector<json>{"both", "kestle"}));

  json odd = {{"album", {{"id", "off"}}}, {"tracks", {{"id", "st1"}}}};
  annotate_server_album_detail(ctx, odd);
  EXPECT_EQ(odd["album"]["place"], "both");
  EXPECT_FALSE(odd["tracks"].contains("place"));
}

TEST_F(AnnotatedAnswersTest, ServiceAnswersComeWithPlacesAndAreKeptPlain) {
  sign_in();
  fake.catalog(json::array(
      {{{"id", "alb1"}, {"name", "One"}, {"artist", "A"}, {"year", 2001}, {"hasArt", true},
        {"playedOn", {"2026-12-01", "2026-12-02"}},
        {"tracks", {{{"id", "trk1"}, {"title", "a"}}, {{"id", "trk2"}, {"title", "b"}}}}},
       {{"id", "alb2"}, {"name", "Two"}, {"artist", "B"}, {"year", 2002}, {"hasArt", false},
        {"playedOn", {"2026-12-02"}}, {"tracks", {{{"id", "trk3"}, {"title", "c"}}}}}}));
  link(local_id("loct", 1), "trk1", "alb1");
  save_offline("alb2", {"trk3"});
  ASSERT_EQ(route("POST", "/api/playlists", R"({"name":"Mix","trackIds":["trk1","trk2","trk3","trk1"]})").status, 200);
  fake.reset();

  const json playlist = get("/api/playlists/pl1");
  EXPECT_EQ(playlist["playlist"]["name"], "Mix");
  EXPECT_EQ(places_of(playlist["tracks"]), (std::vector<json>{"both", "kestle", "both", "both"}));

  const json album = get("/api/library/albums/alb1");
  EXPECT_EQ(album["album"]["place"], "kestle");  // one of its two tracks is here
  EXPECT_EQ(places_of(album["tracks"]), (std::vector<json>{"both", "kestle"}));

  const json history = get("/api/history?tz=UTC&days=7");
  ASSERT_EQ(history["days"].size(), 2u);
  EXPECT_EQ(history["days"][0]["date"], "2026-12-02");
  std::vector<std::pair<json, json>> days;
  for (const auto& day : history["days"])
    for (const auto& entry : day["albums"]) days.emplace_back(entry["album"]["id"], entry["album"]["place"]);
  EXPECT_EQ(days, (std::vector<std::pair<json, json>>{{"alb1", "kestle"}, {"alb2", "both"}, {"alb1", "kestle"}}));

  // One request each: answered here, not forwarded as well; the service got the page's query.
  EXPECT_EQ(service_requests("/api/playlists/pl1"), 1u);
  EXPECT_EQ(service_requests("/api/history"), 1u);
  EXPECT_EQ(fake.log().back()["query"], "tz=UTC&days=7");
  // The copy kept for use without a connection is the service's own answer, without places.
  const auto stored = read_api_answer(*service.app, session(), "/api/playlists/pl1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("place"), std::string::npos);
  EXPECT_NE(stored->find("\"Mix\""), std::string::npos);
}

TEST_F(AnnotatedAnswersTest, AnAnswerThatCantBeAnnotatedIsForwardedWithoutPlaces) {
  sign_in();
  ASSERT_EQ(route("POST", "/api/playlists", R"({"name":"Mix","trackIds":["trk1"]})").status, 200);
  get("/api/playlists/pl1");  // keeps the good copy
  fake.reset();

  // A 200 that isn't JSON, for the local API and for the forwarding after it: relayed as it is,
  // and the stored copy is still the last good answer.
  const json not_json = {{"status", 200}, {"body", "not json"}, {"headers", {{"Content-Type", "text/plain"}}}};
  fake.fault({{"path", "/api/playlists/pl1"}, {"actions", {not_json, not_json}}});
  auto reply = route("GET", "/api/playlists/pl1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "not json");
  const auto stored = read_api_answer(*service.app, session(), "/api/playlists/pl1");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("\"Mix\""), std::string::npos);

  // Another status: the router asks again and relays the service's own error.
  const json busy = {{"status", 503}, {"body", R"({"error":"Busy"})"}};
  fake.fault({{"path", "/api/history"}, {"actions", {busy, busy}}});
  reply = route("GET", "/api/history?tz=UTC");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(json::parse(reply.body)["error"], "Busy");
  EXPECT_EQ(service_requests("/api/history"), 2u);

  // The service is gone: the stored copy, marked offline, without places.
  fake.stop();
  reply = route("GET", "/api/playlists/pl1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("place"), std::string::npos);
  bool marked_offline = false;
  for (const auto& [name, value] : reply.headers) marked_offline |= name == "X-Sonvella-Offline" && value == "1";
  EXPECT_TRUE(marked_offline);
}

TEST_F(AnnotatedAnswersTest, LocalAlbumPageCarriesPlacesAndBorrowsTheOnlineCover) {
  // Signed out: the album's own online state, every track on this computer.
  json page = get("/api/library/albums/" + local_id("loca", 1));
  EXPECT_EQ(page["album"]["place"], "computer");
  EXPECT_EQ(places_of(page["tracks"]), (std::vector<json>{"computer", "computer"}));
  const auto missing = route("GET", "/api/library/albums/" + local_id("loca", 9));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"code":"not_found","error":"Not in your folders"})");

  sign_in();
  get("/api/library/albums");  // the service lists alb1 with a cover
  link(local_id("loct", 1), "trk1", "alb1");
  link(local_id("loct", 2), "trk2", "alb1");
  page = get("/api/library/albums/" + local_id("loca", 1));
  EXPECT_EQ(page["album"]["online"], "all");
  EXPECT_EQ(page["album"]["place"], "both");
  EXPECT_EQ(page["album"]["hasArt"], true);
  EXPECT_EQ(places_of(page["tracks"]), (std::vector<json>{"both", "both"}));
  for (const auto& track : page["tracks"]) EXPECT_EQ(track["hasArt"], true);

  page = get("/api/library/albums/" + local_id("loca", 2));
  EXPECT_EQ(page["album"]["place"], "computer");
  EXPECT_EQ(page["album"]["hasArt"], false);
}

TEST_F(AnnotatedAnswersTest, LocalRecordsFollowTheIdsAndSkipUnknownOnes) {
  auto hold = db.library->conn.lock();
  const auto albums = local_album_records(hold.db(), {local_id("loca", 2), local_id("loca", 9), local_id("loca", 1)});
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0]["id"], local_id("loca", 2));
  EXPECT_EQ(albums[1]["id"], local_id("loca", 1));
  EXPECT_FALSE(albums[1].contains("place"));
  const auto artists = local_artist_records(hold.db(), {local_id("locr", 1), local_id("locr", 7)});
  ASSERT_EQ(artists.size(), 1u);
  EXPECT_EQ(artists[0]["id"], local_id("locr", 1));
}

}  // namespace
}  // namespace sonvella::test

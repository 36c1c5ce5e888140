// The merged artist page through the real router against the fake service, with a real
// library.db: the albums of same-named artists on both sides, a fully linked online album left to
// its local copy, the year order, a household member's page passed through, and the answers for
// unknown ids and while signed out.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;
class MergedArtistDetailTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    // Two local artist ids whose names fold alike: Ada Band has the local copy of First Light
    // (2001) and an album without a year; "ADA  band" has one of 1975.
    struct Track {
      int artist;
      const char* name;
      int album;
      const char* year;
    };
    const Track tracks[] = {{1, "Ada Band", 1, "2001"}, {1, "Ada Band", 1, "2001"}, {1, "Ada Band", 2, "NULL"},
                            {2, "ADA  band", 3, "1975"}};
    int n = 0;
    for (const auto& track : tracks) {
      RowSpec row = local_track_row(++n);
      row.artist_id = local_id("locr", track.artist);
      row.album_artist = track.name;
      row.album_id = local_id("loca", track.album);
      row.album = "Album " + std::to_string(track.album);
      row.year = track.year;
      db.insert(row);
    }
    fake.catalog(json::array({
        {{"id", "alb1"}, {"name", "First Light"}, {"artist", "Ada Band"}, {"artistId", "ar-ada"}, {"year", 2001},
         {"tracks", json::array({{{"id", "trk1"}, {"title", "Morning"}}, {{"id", "trk2"}, {"title", "Noon"}}})}},
        {{"id", "alb4"}, {"name", "Later"}, {"artist", "Ada Band"}, {"artistId", "ar-ada"}, {"year", 1999},
         {"tracks", json::array({{{"id", "trk4"}, {"title", "Late"}}})}},
        {{"id", "alb5"}, {"name", "Shared"}, {"artist", "Ada Band"}, {"artistId", "ar-ada-bo"}, {"year", 1990},
         {"owner", "bo"}},
    }));
  }

  void link_first_light() {
    for (const auto& [local, online] : {std::pair{1, "trk1"}, std::pair{2, "trk2"}})
      link(local_id("loct", local), online, "alb1");
  }

  LocalReply page(const std::string& id) {
    return proxy_route(*service.app, WebRequest{"GET", "/api/library/artists/" + id, std::nullopt, {}, {}});
  }
  json page_json(const std::string& id) {
    const auto reply = page(id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  // (album id, place) of each album on an artist's page.
  static Listed albums_of(const json& detail) { return listed_places(detail.at("albums")); }
};

TEST_F(MergedArtistDetailTest, BothSidesMergedByYear) {
  sign_in();
  link_first_light();
  // First Light is linked track for track, so its local copy stands for it; the household
  // member's Ada Band is another artist.
  const Listed expected = {{local_id("loca", 3), "computer"},
                           {"alb4", "kestle"},
                           {local_id("loca", 1), "both"},
                           {local_id("loca", 2), "computer"}};
  for (const int artist : {1, 2}) {
    const json detail = page_json(local_id("locr", artist));
    EXPECT_EQ(albums_of(detail), expected) << artist;
    EXPECT_EQ(detail["artist"]["id"], local_id("locr", artist));
    EXPECT_EQ(detail["artist"]["albumCount"], 4);
    EXPECT_EQ(detail["artist"]["place"], "computer");
    EXPECT_EQ(detail["artist"]["location"], "computer");
  }
  const json online = page_json("ar-ada");
  EXPECT_EQ(albums_of(online), expected);
  EXPECT_EQ(online["artist"]["name"], "Ada Band");
  EXPECT_EQ(online["artist"]["albumCount"], 4);
  EXPECT_EQ(online["artist"]["place"], "kestle");
}

TEST_F(MergedArtistDetailTest, WithoutLinksTheOnlineAlbumStandsBesideItsLocalCopy) {
  sign_in();
  EXPECT_EQ(albums_of(page_json(local_id("locr", 1))), (Listed{{local_id("loca", 3), "computer"},
                                                               {"alb4", "kestle"},
                                                               {"alb1", "kestle"},
                                                               {local_id("loca", 1), "computer"},
                                                               {local_id("loca", 2), "computer"}}));
}

TEST_F(MergedArtistDetailTest, AHouseholdMembersArtistIsTheServicesPageUnchanged) {
  sign_in();
  const json detail = page_json("ar-ada-bo");
  EXPECT_EQ(detail, fake.service_answer("/api/library/artists/ar-ada-bo"));
  EXPECT_FALSE(detail["artist"].contains("place"));
}

TEST_F(MergedArtistDetailTest, UnknownIdsAndSignedOut) {
  // Signed out, a local artist's page holds the local albums of every same-named artist.
  const json local = page_json(local_id("locr", 2));
  EXPECT_EQ(albums_of(local), (Listed{{local_id("loca", 3), "computer"},
                                      {local_id("loca", 1), "computer"},
                                      {local_id("loca", 2), "computer"}}));
  EXPECT_EQ(local["artist"]["place"], "computer");

  const auto missing = page(local_id("locr", 9));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body), (json{{"error", "Not in your folders"}, {"code", "not_found"}}));

  // An online id the service doesn't know: the service's own answer, forwarded.
  sign_in();
  const auto unknown = page("nosuch");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(json::parse(unknown.body)["error"], "No such artist");
}

}  // namespace
}  // namespace sonvella::test

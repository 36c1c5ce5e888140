// The merged artist listing through the real router against the fake service, with a real
// library.db: artists matched across both sides by folded name, the places of each, the place,
// household and genre filters, the name and recency orders, and the local artist records.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "platform/atomic_file.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

struct LocalArtistSpec {
  int artist;
  const char* name;
  int album;
  int track;
  const char* genre;  // SQL literal
  const char* added_at;
  const char* mtime;
  bool has_art;
};

class MergedArtistsTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    // "ada  band" folds to the user's own online Ada Band; Bo Trio matches only a household
    // member's online artist; The Beatles and Zed are only here.
    const LocalArtistSpec tracks[] = {
        {1, "The Beatles", 1, 1, "'Rock'", "10", "100", false},
        {1, "The Beatles", 2, 2, "'Pop'", "50", "300", true},
        {1, "The Beatles", 2, 3, "NULL", "20", "200", true},
        {2, "ada  band", 3, 4, "'Jazz'", "30", "100", false},
        {3, "Bo Trio", 4, 5, "NULL", "40", "100", false},
        {4, "Zed", 5, 6, "' rock '", "100", "100", false},
    };
    for (const auto& spec : tracks) {
      RowSpec row = local_track_row(spec.track);
      row.artist_id = local_id("locr", spec.artist);
      row.album_artist = spec.name;
      row.album_id = local_id("loca", spec.album);
      row.genre = spec.genre;
      row.added_at = spec.added_at;
      row.mtime = spec.mtime;
      row.has_art = spec.has_art ? "1" : "0";
      db.insert(row);
    }
    db.exec("INSERT INTO stars (id) VALUES (" + sql_text(local_id("locr", 1)) + ")");
    fake.catalog(json::array({
        {{"id", "alb1"}, {"name", "First Light"}, {"artist", "Ada Band"}, {"genre", "Jazz"},
         {"createdAt", "2021-01-01T00:00:00.000Z"}},
        {{"id", "alb2"}, {"name", "Shared"}, {"artist", "Bo Trio"}, {"owner", "bo"}},
        {{"id", "alb3"}, {"name", "Saved"}, {"artist", "Offline Star"}, {"genre", "Rock"},
         {"createdAt", "2023-01-01T00:00:00.000Z"}},
        {{"id", "alb4"}, {"name", "Far"}, {"artist", "Kestle Only"}, {"createdAt", "2022-01-01T00:00:00.000Z"}},
    }));
  }

  void sign_in() {
    ListingTest::sign_in();
    // The online Offline Star is saved on this computer under another spelling of its name.
    const json index = json::array({{{"albumId", "alb3"}, {"title", "Saved"}, {"artist", "offline  STAR"},
                                     {"tracks", json::object()}, {"skipped", 0}, {"bytes", 0}, {"savedAt", 1},
                                     {"folder", (service.root.path() / "Saved").string()}}});
    ASSERT_TRUE(platform::replace_file(offline_dir(*service.app, session()) / "albums.json",
                                       index.dump()));
  }

  json get(const std::string& query) {
    WebRequest request{"GET", "/api/library/artists", query.empty() ? std::nullopt : std::optional(query), {}, {}};
    const auto reply = proxy_route(*service.app, request);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  // (name, place) of each listed artist.
  Listed list(const std::string& query) { return listed_places(get(query).at("artists"), "name"); }
};

TEST_F(MergedArtistsTest, ListingsByPlace) {
  sign_in();
  struct Case {
    const char* query;
    Listed expected;
  };
  const Case cases[] = {
      // Name order without the article; on equal names the online id ("ar…") before the local one.
      {"",
       {{"Ada Band", "both"}, {"The Beatles", "computer"}, {"Bo Trio", "kestle"}, {"Bo Trio", "computer"},
        {"Kestle Only", "kestle"}, {"Offline Star", "both"}, {"Zed", "computer"}}},
      {"place=computer&sort=name",
       {{"ada  band", "both"}, {"The Beatles", "computer"}, {"Bo Trio", "computer"}, {"Offline Star", "both"},
        {"Zed", "computer"}}},
      {"place=kestle&from=computer",
       {{"ada  band", "both"}, {"The Beatles", "computer"}, {"Bo Trio", "computer"}, {"Offline Star", "both"},
        {"Zed", "computer"}}},
      // The service's own order, household members' artists included; nothing local.
      {"place=kestle",
       {{"Ada Band", "both"}, {"Bo Trio", "kestle"}, {"Kestle Only", "kestle"}, {"Offline Star", "both"}}},
      // The household listing wins over the place: every online artist as the service lists it.
      {"from=household&place=computer",
       {{"Ada Band", "kestle"}, {"Bo Trio", "kestle"}, {"Kestle Only", "kestle"}, {"Offline Star", "kestle"}}},
      // Local artists without an online counterpart first, newest addition first; then the service's order.
      {"sort=recent",
       {{"Zed", "computer"}, {"The Beatles", "computer"}, {"Bo Trio", "computer"}, {"Offline Star", "both"},
        {"Kestle Only", "kestle"}, {"Ada Band", "both"}, {"Bo Trio", "kestle"}}},
      // The genre reaches the service, which filters its own; locally an artist stays when one
      // of its tracks has the genre, trimmed and lower-cased.
      {"genre=ROCK", {{"The Beatles", "computer"}, {"Offline Star", "both"}, {"Zed", "computer"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(list(query), expected) << query;

  // The place filter never reaches the service, and from=computer reaches it as from=all.
  for (const auto& entry : fake.log()) {
    if (entry["path"] != "/api/library/artists") continue;
    const std::string sent = entry["query"].is_string() ? entry["query"].get<std::string>() : "";
    EXPECT_EQ(sent.find("place"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("from=computer"), std::string::npos) << sent;
  }
}

TEST_F(MergedArtistsTest, LocalArtistRecords) {
  sign_in();
  const json listed = get("place=computer");
  const auto beatles = std::ranges::find(listed["artists"], json(local_id("locr", 1)), [](const json& a) { return a["id"]; });
  ASSERT_NE(beatles, listed["artists"].end());
  EXPECT_EQ(*beatles, (json{{"id", local_id("locr", 1)},
                            {"name", "The Beatles"},
                            {"albumCount", 2},
                            {"artAlbumId", local_id("loca", 2)},
                            {"artVersion", 300},
                            {"starred", true},
                            {"owner", nullptr},
                            {"location", "computer"},
                            {"place", "computer"}}));
  const auto zed = std::ranges::find(listed["artists"], json(local_id("locr", 4)), [](const json& a) { return a["id"]; });
  ASSERT_NE(zed, listed["artists"].end());
  EXPECT_EQ((*zed)["artAlbumId"], nullptr);
  EXPECT_EQ((*zed)["starred"], false);
}

TEST_F(MergedArtistsTest, WithoutTheServiceOnlyLocalArtists) {
  sign_in();
  fake.fault({{"path", "/api/library/artists"}, {"actions", {{{"status", 500}, {"body", "{}"}}}}});
  EXPECT_EQ(list(""), (Listed{{"ada  band", "computer"}, {"The Beatles", "computer"}, {"Bo Trio", "computer"},
                              {"Zed", "computer"}}));
  // An answer without an artists array counts as none.
  fake.fault({{"path", "/api/library/artists"}, {"actions", {{{"status", 200}, {"body", R"({"artists":{}})"}}}}});
  EXPECT_EQ(list("sort=name").size(), 4u);
}

}  // namespace
}  // namespace sonvella::test

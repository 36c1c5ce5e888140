// The merged album listing through the real router against the fake service, with a real
// library.db; the listing options read from the query; and the link counts behind "fully linked".
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/listing_query.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

class MergedAlbumsTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    for (int n = 1; n <= 3; ++n) {
      RowSpec row = local_track_row(n);
      row.album_id = local_id("loca", n);
      row.album = "Local " + std::to_string(n);
      row.year = std::to_string(1990 + n * 10);  // 2000, 2010, 2020
      row.genre = n == 1 ? "' Jazz '" : "'Rock'";
      db.insert(row);
    }
  }
  // (id, place) of each listed album, in order.
  Listed list(const std::string& query) {
    WebRequest request{"GET", "/api/library/albums", query.empty() ? std::nullopt : std::optional(query), {}, {}};
    const auto reply = proxy_route(*service.app, request);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return listed_places(json::parse(reply.body).at("albums"));
  }
};

TEST_F(MergedAlbumsTest, SignedOutListsTheLocalAlbums) {
  EXPECT_EQ(list("sort=year"), (Listed{{local_id("loca", 3), "computer"}, {local_id("loca", 2), "computer"},
                                       {local_id("loca", 1), "computer"}}));
  EXPECT_EQ(list("place=kestle"), Listed{});
  EXPECT_EQ(list("genre=+jazz+&limit=abc"), (Listed{{local_id("loca", 1), "computer"}}));
}

TEST_F(MergedAlbumsTest, SignedInMergesSortsAndCuts) {
  sign_in();
  // The service's First Light (2001) and Second Wind (1999) among the local 2000, 2010 and 2020.
  EXPECT_EQ(list("sort=year&limit=4"), (Listed{{local_id("loca", 3), "computer"},
                                               {local_id("loca", 2), "computer"},
                                               {"alb1", "kestle"},
                                               {local_id("loca", 1), "computer"}}));
  EXPECT_EQ(list("place=kestle&sort=year"), (Listed{{"alb1", "kestle"}, {"alb2", "kestle"}}));
  EXPECT_EQ(list("place=computer&limit=1"), (Listed{{local_id("loca", 1), "computer"}}));
  EXPECT_EQ(list("place=computer&from=household"), Listed{});
  // The computer's albums are never the household's, and the service's catalog here has no
  // album of another member.
  EXPECT_EQ(list("from=household"), Listed{});
  // The service never sees the place filter, nor the page's limit when the cut is made here.
  bool asked = false;
  for (const auto& entry : fake.log())
    if (entry["path"] == "/api/library/albums") {
      asked = true;
      const std::string sent = entry["query"].is_string() ? entry["query"].get<std::string>() : "";
      EXPECT_EQ(sent.find("place"), std::string::npos) << sent;
      EXPECT_EQ(sent.find("limit=4"), std::string::npos) << sent;
    }
  EXPECT_TRUE(asked);
}

TEST_F(MergedAlbumsTest, FullyLinkedCountsDistinctOnlineTracks) {
  sign_in();
  // Two local copies of one online track of a two-track album: one online track is still only online.
  for (int n : {1, 2}) link(local_id("loct", n), "st1", "sa");
  const ListingContext context{*service.app, db.library, fake.base(), session()};
  const LinkIndex index = load_link_index(context);
  const json album = {{"id", "sa"}, {"trackCount", 2}};
  EXPECT_FALSE(album_fully_linked(index, album));
  EXPECT_TRUE(album_fully_linked(index, json{{"id", "sa"}, {"trackCount", 1}}));
  EXPECT_FALSE(album_fully_linked(index, json{{"id", "sa"}, {"trackCount", "1"}}));
  EXPECT_FALSE(album_fully_linked(index, json{{"id", "sa"}, {"trackCount", -1}}));
  json shared = {{"id", "sa"}, {"trackCount", 1}, {"owner", "bo"}};
  mark_service_album(shared, index);
  EXPECT_EQ(shared["place"], "kestle");
}

TEST(ListingQuery, OptionsAndTheirFallbacks) {
  const std::pair<const char*, PlaceFilter> places[] = {
      {"place=kestle&from=computer", PlaceFilter::computer}, {"place=computer&from=household", PlaceFilter::computer},
      {"place=Computer", PlaceFilter::all}, {"place=both", PlaceFilter::all}, {"place=kestle", PlaceFilter::kestle}};
  for (const auto& [query, place] : places) EXPECT_EQ(place_filter(std::string(query)), place) << query;
  EXPECT_EQ(genre_filter(std::string("genre=")), std::nullopt);
  EXPECT_EQ(genre_filter(std::string("genre=%20%20")), std::nullopt);
  EXPECT_EQ(genre_filter(std::string("genre=+Rock+&genre=jazz")), "rock");
  EXPECT_TRUE(genre_matches(json{{"genre", "ROCK "}}, "rock"));
  EXPECT_FALSE(genre_matches(json{{"genre", "Rock and Roll"}}, "rock"));
  EXPECT_FALSE(genre_matches(json::object(), "rock"));
  const std::pair<const char*, std::optional<std::uint64_t>> numbers[] = {
      {"+20", 20}, {"-1", std::nullopt}, {"2e3", std::nullopt}, {"20abc", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(unsigned_number(std::string(text)), value) << text;
  EXPECT_EQ(query_words(std::string("q=Beat+ABBEY")), (std::vector<std::string>{"beat", "abbey"}));
  EXPECT_TRUE(query_words(std::string("q=%20")).empty());
}

}  // namespace
}  // namespace sonvella::test

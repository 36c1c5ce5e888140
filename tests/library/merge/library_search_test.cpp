// The library search through the real router against the fake service, with a real library.db:
// search texts that hold LIKE's own characters, letters outside A to Z, the caps on what the local
// side reads and uses, and how things on both sides are listed once with their places.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/library_search.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

class LibrarySearchTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    sign_in();
    fake.catalog(json::array());
  }
  RowSpec row(int n, const std::string& title) {
    RowSpec spec = local_track_row(n);
    spec.album_id = local_id("loca", n);
    spec.artist_id = local_id("locr", n);
    spec.title = title;
    spec.album = "Album " + std::to_string(n);
    spec.album_artist = "Artist " + std::to_string(n);
    return spec;
  }
  json search(const std::string& query) {
    const auto reply = proxy_route(*service.app, WebRequest{"GET", "/api/library/search", query, {}, {}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
};

TEST(LocalSearchPattern, EscapesLikesCharactersAndWidensOthers) {
  const std::pair<const char*, const char*> cases[] = {
      {"50%", "%50\\%%"}, {"a_b", "%a\\_b%"}, {"\\", "%\\\\%"}, {"été", "%_t_%"}, {"", "%%"}};
  for (const auto& [text, pattern] : cases) EXPECT_EQ(local_search_pattern(text), pattern) << text;
}

TEST_F(LibrarySearchTest, SearchTextsFindWhatTheySay) {
  // Then titles beginning with the Kelvin sign, whose folding is an ASCII "k", with "İ", whose
  // folding is two characters, and holding "ß", which folds to "ss".
  const char* titles[] = {"50% off", "500 miles", "a_b",        "axb",           "back\\slash",
                          "backXslash", "ÉTÉ",     "\u212AELVIN", "\u0130STANBUL", "Straße"};
  for (int n = 1; n <= 10; ++n) db.insert(row(n, titles[n - 1]));
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"q=50%25", {1}},           {"q=a_b", {3}},       {"q=%5C", {5}},         {"q=%C3%A9t%C3%A9", {7}},
      {"q=+%C3%89t%C3%A9+", {7}}, {"q=%20%20", {}},     {"q=", {}},             {"q=X", {4, 6}},
      {"q=kelvin", {8}},          {"q=%C4%B0stanbul", {9}}, {"q=i%CC%87stanbul", {9}}, {"q=istanbul", {}},
      {"q=strasse", {10}},        {"q=STRASSE", {10}},      {"q=stra%C3%9Fe", {10}},   {"q=STRA%E1%BA%9EE", {10}}};
  for (const auto& [query, found] : cases) {
    Listed want;
    for (int n : found) want.emplace_back(local_id("loct", n), "computer");
    const json answer = search(query);
    EXPECT_EQ(listed_places(answer["tracks"]), want) << query;
    EXPECT_EQ(answer["albums"].size(), 0u) << query;  // no album name holds these texts
  }
}

TEST_F(LibrarySearchTest, TheLocalSideReadsAndUsesAtMostItsCaps) {
  // 520 rows found by their titles, then one found by its album: only the first 500 are looked at.
  for (int n = 1; n <= 520; ++n) db.insert(row(n, "common " + std::to_string(n)));
  auto late = row(521, "late");
  late.album = "late common album";
  db.insert(late);
  // 60 rows found by their albums and album artists.
  for (int n = 601; n <= 660; ++n) {
    auto spec = row(n, "song");
    spec.album = "many " + std::to_string(n);
    spec.album_artist = "many artist " + std::to_string(n);
    db.insert(spec);
  }
  const json common = search("q=common");
  EXPECT_EQ(common["tracks"].size(), 50u);
  EXPECT_EQ(common["tracks"][0]["id"], local_id("loct", 1));
  EXPECT_EQ(common["albums"], json::array());
  const json many = search("q=many");
  EXPECT_EQ(many["tracks"], json::array());  // found by their albums, not as tracks
  EXPECT_EQ(many["albums"].size(), 40u);
  EXPECT_EQ(many["artists"].size(), 20u);
}

TEST_F(LibrarySearchTest, ThingsOnBothSidesAreListedOnce) {
  auto track = [](const char* id, const char* title) { return json{{"id", id}, {"title", title}}; };
  fake.catalog(json::array(
      {{{"id", "sa1"}, {"name", "Summer Songs"}, {"artist", "The Summer Band"},
        {"tracks", {track("st1", "Summer Intro"), track("st2", "Summer Outro")}}},
       {{"id", "sa2"}, {"name", "Summer Shared"}, {"artist", "Summer Guest"}, {"owner", "bo"},
        {"tracks", {track("st3", "Summer Guest Song")}}}}));
  auto one = row(1, "Summer One");
  one.album = "Local Summer";
  one.album_artist = "the summer  band ";
  db.insert(one);
  auto two = row(2, "Winter");
  two.album = "Winter";
  two.album_artist = "Summer Guest";
  db.insert(two);
  db.insert(row(3, "Quiet"));
  link(local_id("loct", 1), "st1", "sa1");  // found by the search: its local record stands for it
  link(local_id("loct", 3), "st2", "sa1");  // not found: its local record takes the online track's place

  const json answer = search("q=summer");
  // The own album with every track linked is left out; its local album stands for it.
  EXPECT_EQ(listed_places(answer["albums"]),
            (Listed{{"sa2", "kestle"}, {local_id("loca", 1), "both"}, {local_id("loca", 2), "computer"}}));
  EXPECT_EQ(listed_places(answer["tracks"]),
            (Listed{{local_id("loct", 3), "both"}, {"st3", "kestle"}, {local_id("loct", 1), "both"}}));
  // Local artists named like any online artist (a household member's too) are left out.
  Listed artists;
  for (const auto& artist : answer["artists"]) artists.emplace_back(artist.at("name"), artist.at("place"));
  EXPECT_EQ(artists, (Listed{{"The Summer Band", "both"}, {"Summer Guest", "kestle"}}));
  EXPECT_EQ(answer["q"], "summer");  // the rest of the service's answer passes through
}

TEST_F(LibrarySearchTest, WithoutTheServiceTheLocalFindsStand) {
  db.insert(row(1, "Summer One"));
  fake.stop();
  const json answer = search("q=summer");
  EXPECT_EQ(listed_places(answer["tracks"]), (Listed{{local_id("loct", 1), "computer"}}));
  EXPECT_EQ(answer["albums"], json::array());
  EXPECT_EQ(answer["artists"], json::array());
}

}  // namespace
}  // namespace sonvella::test

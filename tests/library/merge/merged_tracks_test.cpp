// The merged track listing through the real router against the fake service, with a real
// library.db: one order across both sides with places, totals of full pages, limits and offsets
// that saturate, a failing service page asked for once, the computer and online-only listings,
// and a seeded property test that rebuilds whole merged lists page by page.
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/merge/merged_tracks.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "platform/atomic_file.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// A service track with every member the listing's keys read, so that no default of the fake counts.
json service_track(const std::string& id, const std::string& title, const std::string& album_id = "sa1") {
  // All tracks start with the same 2020 creation time, far later than the small values the local
  // rows get, so a test of the recency order has to overwrite createdAt where its place matters.
  return {{"id", id},         {"title", title},        {"albumId", album_id}, {"album", "Online"},
          {"albumArtist", "X"}, {"artist", "X"},        {"genre", nullptr},    {"trackNo", nullptr},
          {"discNo", nullptr}, {"createdAt", "2020-01-01T00:00:00.000Z"}, {"starred", false}};
}

class MergedTracksTest : public ListingTest {
 protected:
  // All rows share one local album. The values go into the row as SQL text, and the row's id is
  // local_id("loct", n), which is what the tests pass to link().
  void local_track(int n, const std::string& title, const std::string& added_at = "0", bool starred = false) {
    RowSpec row = local_track_row(n);
    row.album_id = local_id("loca", 1);
    row.title = title;
    row.added_at = added_at;
    row.starred = starred ? "1" : "0";
    db.insert(row);
  }
  // A status other than 200 is recorded with the body but doesn't stop the helper, so a body that
  // isn't JSON then throws in the parse.
  json list(const std::string& query) {
    const auto reply = proxy_route(*service.app, WebRequest{"GET", "/api/library/tracks", query, {}, {}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  static Listed listed(const json& answer) { return listed_places(answer.at("tracks")); }
  // One entry per logged track request, in log order, with an empty string for a request that had
  // no query; the size is therefore the number of requests. list() doesn't empty the log, so a
  // check of what one listing asked for must come before the next listing.
  std::vector<std::string> service_queries() {
    std::vector<std::string> queries;
    for (const auto& entry : fake.log())
      if (entry["path"] == "/api/library/tracks") queries.push_back(entry["query"].is_string() ? entry["query"] : "");
    return queries;
  }
};

TEST_F(MergedTracksTest, BothSidesInOneOrderEachWithItsPlace) {
  sign_in();
  local_track(1, "Bravo", "100");
  local_track(2, "delta", "300");
  // "Same" here and "same" at the service differ only in case and get the same time, so the id
  // decides in both orders: the local one comes first by name and second by recency.
  local_track(3, "Same", "200");
  auto st1 = service_track("st1", "alpha");
  st1["createdAt"] = utc_time_text(400);
  auto st2 = service_track("st2", "same");
  st2["createdAt"] = utc_time_text(200);
  // st3 keeps the 2020 time and would head the recency order if it were listed. Its local copy
  // takes its place at 300, between st1 at 400 and the pair at 200.
  auto st3 = service_track("st3", "charlie");
  auto st4 = service_track("st4", "echo", "sa2");
  st4["createdAt"] = utc_time_text(50);
  fake.catalog(json::array({{{"id", "sa1"}, {"name", "Online"}, {"artist", "X"}, {"tracks", {st1, st2, st3}}},
                            {{"id", "sa2"}, {"name", "Shared"}, {"artist", "Bo"}, {"owner", "bo"}, {"tracks", {st4}}}}));
  link(local_id("loct", 2), "st3", "sa1");  // own: the local track stands for it
  link(local_id("loct", 1), "st4", "sa1");  // a household member's: listed as well

  const json by_name = list("sort=name");
  EXPECT_EQ(listed(by_name), (Listed{{"st1", "kestle"},
                                     {local_id("loct", 1), "both"},
                                     {local_id("loct", 2), "both"},
                                     {"st4", "both"},
                                     {local_id("loct", 3), "computer"},
                                     {"st2", "kestle"}}));
  // Three local and four online tracks make seven, less st3, which its local copy replaces. st4
  // has a local copy too but stays in the count, because it belongs to a household member.
  EXPECT_EQ(by_name["total"], 6);
  // Newest first; the same creation time puts the larger id first.
  EXPECT_EQ(listed(list("sort=recent")), (Listed{{"st1", "kestle"},
                                                 {local_id("loct", 2), "both"},
                                                 {"st2", "kestle"},
                                                 {local_id("loct", 3), "computer"},
                                                 {local_id("loct", 1), "both"},
                                                 {"st4", "both"}}));
  // Local filters apply to local tracks; the service filters its own by the same query.
  EXPECT_EQ(listed(list("q=SAME")), (Listed{{local_id("loct", 3), "computer"}, {"st2", "kestle"}}));
}

// The links are split across the two service pages, ten on the first and seventy on the second, so
// that the ways of counting give different totals: subtracting every link gives 1020, subtracting
// only the tracks skipped so far gives 1090.
class MergedTracksTotalsTest : public MergedTracksTest {
 protected:
  // 1000 online tracks s0000…s0999 (two service pages) before 100 local tracks z000…z099; the
  // online s0000…s0009 and s0900…s0969 have local copies.
  void SetUp() override {
    MergedTracksTest::SetUp();
    sign_in();
    json tracks = json::array();
    for (int i = 0; i < 1000; ++i) {
      // Zero-padded numbers make the text order the same as the numeric order, which the positions
      // expected by the tests depend on.
      auto track = service_track(fmt::format("st{:04}", i), fmt::format("s{:04}", i));
      // Starred on both sides, so that the starred filter removes nothing and a different total
      // can only come from the way it is counted.
      track["starred"] = true;
      tracks.push_back(std::move(track));
    }
    fake.catalog(json::array({{{"id", "sa1"}, {"name", "Online"}, {"artist", "X"}, {"tracks", tracks}}}));
    for (int i = 0; i < 100; ++i) local_track(i + 1, fmt::format("z{:03}", i), "0", true);
    // Local tracks 1 to 10 pair with st0000 to st0009, and 11 to 80 with st0900 to st0969: i = 10
    // links local track 11 to st0900.
    for (int i = 0; i < 80; ++i) link(local_id("loct", i + 1), fmt::format("st{:04}", i < 10 ? i : 890 + i), "sa1");
  }
};

TEST_F(MergedTracksTotalsTest, AFullPageEstimatesTheTotal) {
  const json page = list("sort=name");
  ASSERT_EQ(page["tracks"].size(), 200u);
  // The first ten online tracks are skipped for their local copies, whose titles start with z and
  // so sort behind all online ones. The page runs from st0010 to st0209, within the first 500
  // service tracks.
  EXPECT_EQ(page["tracks"][0]["id"], "st0010");
  // The merge stops after 200 tracks and never meets the seventy links on the second service page,
  // yet all eighty are subtracted.
  EXPECT_EQ(page["total"], 100 + 1000 - 80);
  // Only the service page the requested page reaches is asked for.
  EXPECT_EQ(service_queries(), std::vector<std::string>{"sort=name&limit=500&offset=0"});
  // Starred tracks: only the skipped tracks count twice.
  EXPECT_EQ(list("sort=name&starred=1")["total"], 100 + 1000 - 10);
}

TEST_F(MergedTracksTotalsTest, LimitsAndOffsets) {
  struct Case {
    const char* query;
    std::size_t tracks;
    std::uint64_t total;
  };
  // The whole list has 920 online tracks at positions 0 to 919 and 100 local ones at 920 to 1019,
  // so offset 1000 leaves 20. In 64 bits the two huge offsets plus 1000 would wrap to 999 and 384,
  // both inside the list.
  const Case cases[] = {
      {"limit=0", 0, 1020},                     // nothing merged, the estimate
      {"offset=5000", 0, 1020},                 // beyond both lists: every track merged and counted
      {"limit=5000&offset=1000", 20, 1020},     // at most 1000, the end of both lists
      {"limit=abc&offset=abc", 200, 1020},      // the defaults
      {"offset=18446744073709551615&limit=1000", 0, 1020},  // offset + limit stops at the largest value
      {"offset=18446744073709551000&limit=1000", 0, 1020},
  };
  for (const auto& c : cases) {
    const json page = list(c.query);
    EXPECT_EQ(page["tracks"].size(), c.tracks) << c.query;
    EXPECT_EQ(page["total"], c.total) << c.query;
  }
  // Positions 1010 to 1019 are the end of the list. The last is local track 100, titled z099,
  // which is "computer" because only the first eighty local tracks are linked.
  const json last = list("offset=1010&limit=10");
  EXPECT_EQ(listed(last).back(), (std::pair<std::string, std::string>{local_id("loct", 100), "computer"}));
}

TEST_F(MergedTracksTest, AServicePageThatFailsIsNotAskedForAgain) {
  sign_in();
  json tracks = json::array();
  for (int i = 0; i < 600; ++i) tracks.push_back(service_track(fmt::format("st{:04}", i), fmt::format("s{:04}", i)));
  fake.catalog(json::array({{{"id", "sa1"}, {"name", "Online"}, {"artist", "X"}, {"tracks", tracks}}}));
  for (int i = 1; i <= 5; ++i) local_track(i, "z" + std::to_string(i));
  // The actions are used up one per request: the first request is only delayed by a millisecond
  // and then answered normally, the second gets the 500. A limit of 1000 needs both pages, as 600
  // tracks don't fit in one of 500.
  fake.fault({{"path", "/api/library/tracks"}, {"actions", {{{"delayMs", 1}}, {{"status", 500}, {"body", "{}"}}}}});

  const json page = list("sort=name&limit=1000");
  ASSERT_EQ(page["tracks"].size(), 505u);
  EXPECT_EQ(page["tracks"][499]["id"], "st0499");
  EXPECT_EQ(page["tracks"][500]["id"], local_id("loct", 1));
  // The total counts what could be merged, 500 online and 5 local tracks; the 100 on the failed
  // page are left out.
  EXPECT_EQ(page["total"], 505);
  // One request for each page; a third would mean that the failed page was asked for again.
  EXPECT_EQ(service_queries().size(), 2u);
}

TEST_F(MergedTracksTest, OnlineOnlyAndHouseholdListingsAreTheServicesPages) {
  sign_in();
  local_track(1, "Local");
  fake.catalog(json::array(
      {{{"id", "sa1"}, {"name", "Online"}, {"artist", "X"}, {"tracks", {service_track("st1", "a"), service_track("st2", "b")}}}}));
  // In the merged listing this link would make the local track replace st2. In the service's own
  // pages st2 stays, and the link shows only in its place, "both".
  link(local_id("loct", 1), "st2", "sa1");

  const json online = list("place=kestle&limit=1000&offset=1&sort=name");
  EXPECT_EQ(listed(online), (Listed{{"st2", "both"}}));
  EXPECT_EQ(online["total"], 2);  // the service's own count
  // The place key is dropped and the other keys keep their order, while the limit is cut from 1000
  // to 500 and moves to the end.
  EXPECT_EQ(service_queries().back(), "offset=1&sort=name&limit=500");
  // The household listing wins over place=computer, so the local track is absent even though the
  // computer was asked for.
  EXPECT_EQ(listed(list("place=computer&from=household")), (Listed{{"st1", "kestle"}, {"st2", "both"}}));
}

TEST_F(MergedTracksTest, OnThisComputerSavedOfflineTracksJoinTheLocalOnes) {
  sign_in();
  local_track(1, "Local one");
  local_track(2, "Local two", "0", true);
  json tracks = json::array();
  // Maps the id of each saved track to its file. The listing goes by these ids: the files are
  // never created here.
  json saved = json::object();
  for (int i = 1; i <= 12; ++i) {
    const std::string id = fmt::format("o{:02}", i);
    auto track = service_track(id, "Offline " + id, "off1");
    track["starred"] = i == 2;
    tracks.push_back(track);
    if (i <= 10) saved[id] = "/offline/" + id + ".flac";  // two weren't saved
  }
  fake.catalog(json::array({{{"id", "off1"}, {"name", "Online"}, {"artist", "X"}, {"tracks", tracks}}}));
  link(local_id("loct", 1), "o01", "sa1");
  const json index = json::array({{{"albumId", "off1"}, {"title", "Online"}, {"artist", "X"}, {"tracks", saved},
                                   {"skipped", 2}, {"bytes", 1}, {"savedAt", 1}, {"folder", "/offline"}}});
  // The index lies in a folder that depends on the session, so this has to follow sign_in().
  ASSERT_TRUE(platform::replace_file(offline_dir(*service.app, session()) / "albums.json", index.dump()));

  const json here = list("place=computer&sort=name");
  // Two local tracks and o02 to o10. o01 is saved as well, but its local copy stands for it, and
  // o11 and o12 have no saved file.
  EXPECT_EQ(here["total"], 2 + 9);
  const Listed first = {{local_id("loct", 1), "both"}, {local_id("loct", 2), "computer"}, {"o02", "both"}};
  const Listed all = listed(here);
  // Stops the test on a short list, since the range of three below would otherwise run past its
  // end.
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(Listed(all.begin(), all.begin() + 3), first);
  EXPECT_EQ(listed(list("from=computer&starred=true")), (Listed{{local_id("loct", 2), "computer"}, {"o02", "both"}}));
}

// A local track's key can be built from its database row or from its JSON record. Both must agree
// for every sort, or a local track could land in a different position from the one its record
// implies.
TEST(TrackKeys, ARowsKeyIsItsRecordsKey) {
  TrackRow plain;
  plain.id = "loct1";
  plain.title = "ÉTÉ";
  plain.album = "Cafe\xCC\x81  Songs";  // decomposed, with a double blank
  plain.album_artist = "The Beatles";
  plain.added_at = 1700000000;
  // The copies differ from plain only in the members set below: numbers at a large value and at
  // zero, a genre with outer blanks, a name that is nothing but an article, and a genre of blanks
  // alone.
  TrackRow numbered = plain;
  numbered.id = "loct2";
  numbered.genre = " Rock ";
  numbered.track_no = 10000;
  numbered.disc_no = 0;
  numbered.album_artist = "The";
  TrackRow blank_genre = plain;
  blank_genre.genre = "  ";
  for (const auto* row : {&plain, &numbered, &blank_genre})
    for (const char* sort : {"name", "album", "genre", "artist", "recent", "other"})
      EXPECT_EQ(track_row_sort_key(track_listing_fields(*row), sort), track_sort_key(track_json(*row), sort)) << row->id << " " << sort;
}

TEST(TrackWords, EachWordWithinOneMember) {
  const json let_it_be = {{"title", "Let It Be"}, {"album", "Let It Be"}, {"artist", nullptr}};
  const json abbey = {{"title", "Come Together"}, {"artist", "The Beatles"}, {"album", "Abbey Road"}};
  EXPECT_TRUE(words_match(let_it_be, {"be", "let"}));
  // A word may be just part of a name, and different words may match in different members: "beat"
  // is found in the artist and "abbey" in the album.
  EXPECT_TRUE(words_match(abbey, {"beat", "abbey"}));
  EXPECT_FALSE(words_match(abbey, {"beat", "zzz"}));
  // With no words there is nothing to fail, so even a value that isn't an object matches.
  EXPECT_TRUE(words_match(json::array(), {}));
  EXPECT_FALSE(words_match(json::array(), {"a"}));
}

// Random local and online libraries: every sort's whole merged list, rebuilt page by page with
// random limits, equals both sides sorted together; so do pages at random offsets.
TEST_F(MergedTracksTest, PagesRebuildTheWholeMergedList) {
  sign_in();
  // Few titles, several differing only in case or blanks, are spread over many tracks, so equal
  // sort values are common and the order often rests on the later parts of the key.
  const std::vector<std::string> titles = {"alpha", "Alpha", "ÉTÉ", "été", "zoo", "Zoo", "Ágape", "straße", "ΣΟΦΟΣ",
                                           "a b", "a  b", "", "Ωmega", "the end"};
  const std::vector<std::string> artists = {"The Band", "band", "A Tribe", "Los Lobos", "The", "Ω"};
  const std::vector<std::string> albums = {"Cafe\xCC\x81", "Café", "X", "x ", ""};
  const std::vector<std::optional<std::string>> genres = {std::nullopt, "", " Rock", "rock", "Jazz", "  "};
  const char* sorts[] = {"name", "album", "artist", "genre", "recent"};

  for (const unsigned seed : {1u, 2u, 3u}) {
    // The sequence of mt19937 is fixed by the C++ standard and the draws use a plain remainder, so
    // a seed gives the same libraries everywhere. Adding or moving a draw changes everything drawn
    // after it.
    std::mt19937 rng(seed);
    const auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
    // No value in about a quarter of the draws, otherwise 0, 1 or 2; zero is included because it
    // isn't the same as a missing number.
    const auto maybe_number = [&]() -> std::optional<std::int64_t> {
      if (rng() % 4 == 0) return std::nullopt;
      return static_cast<std::int64_t>(rng() % 3);
    };
    // SetUp runs once for all three seeds, so each round must empty the tables and drop cached
    // service answers, which belong to the previous catalog and could match the same queries
    // again.
    db.exec("DELETE FROM tracks; DELETE FROM links;");
    clear_server_json_cache();

    struct Expected {
      json record;  // the members the keys read
      std::string place;
    };
    // Holds one entry for each track the merged list should show, unsorted. The local tracks go in
    // first, so local track n is at index n - 1, which the linking below relies on.
    std::vector<Expected> expected;
    const int local_count = static_cast<int>(rng() % 300);
    for (int n = 1; n <= local_count; ++n) {
      RowSpec row = local_track_row(n);
      row.album_id = local_id("loca", 1 + static_cast<int>(rng() % 5));
      row.title = pick(titles);
      row.album = pick(albums);
      row.album_artist = pick(artists);
      const auto genre = pick(genres);
      row.genre = genre ? sql_text(*genre) : "NULL";
      const auto track_no = maybe_number(), disc_no = maybe_number();
      row.track_no = track_no ? std::to_string(*track_no) : "NULL";
      row.disc_no = disc_no ? std::to_string(*disc_no) : "NULL";
      const auto added_at = static_cast<std::int64_t>(rng() % 50);
      row.added_at = std::to_string(added_at);
      db.insert(row);
      expected.push_back({{{"id", row.id}, {"title", row.title}, {"album", row.album}, {"albumArtist", row.album_artist},
                           {"albumId", row.album_id}, {"genre", genre ? json(*genre) : json(nullptr)},
                           {"trackNo", track_no ? json(*track_no) : json(nullptr)},
                           {"discNo", disc_no ? json(*disc_no) : json(nullptr)}, {"createdAt", utc_time_text(added_at)}},
                          "computer"});
    }
    json catalog = json::array();
    // Up to 1699 tracks, which takes as many as four service pages of 500.
    const int service_count = static_cast<int>(rng() % 1700);
    int linked = 0;
    for (int i = 0; i < service_count; ++i) {
      const int album = i / 20;
      if (i % 20 == 0) {
        catalog.push_back({{"id", fmt::format("sa{:03}", album)}, {"name", "Online"}, {"artist", "X"},
                           {"tracks", json::array()}});
        // Albums 3, 10, 17 and so on belong to a household member; with twenty tracks to an album,
        // the first of them holds tracks 60 to 79.
        if (album % 7 == 3) catalog.back()["owner"] = "bo";
      }
      const bool household = catalog.back().contains("owner");
      const auto genre = pick(genres);
      const auto track_no = maybe_number(), disc_no = maybe_number();
      json track = {{"id", fmt::format("st{:04}", i)}, {"title", pick(titles)}, {"album", pick(albums)},
                    {"albumArtist", pick(artists)}, {"albumId", fmt::format("sa{:03}", album)},
                    {"genre", genre ? json(*genre) : json(nullptr)},
                    {"trackNo", track_no ? json(*track_no) : json(nullptr)},
                    {"discNo", disc_no ? json(*disc_no) : json(nullptr)},
                    {"createdAt", utc_time_text(static_cast<std::int64_t>(rng() % 50))},
                    {"owner", household ? json("bo") : json(nullptr)}};
      catalog.back()["tracks"].push_back(track);
      // Own tracks only get local copies here, so that the estimated total is exact.
      if (!household && linked < local_count && rng() % 5 == 0) {
        // Links use up the local tracks in order: the first raises linked to 1, takes local track
        // 1 and marks entry 0 as "both". The online track is already in the catalog but gets no
        // entry of its own, since the local one stands for it.
        ++linked;
        link(local_id("loct", linked), track["id"], "sa1");
        expected[static_cast<std::size_t>(linked - 1)].place = "both";
        continue;
      }
      expected.push_back({track, "kestle"});
    }
    fake.catalog(catalog);

    for (const char* sort : sorts) {
      std::vector<Expected> whole = expected;
      std::stable_sort(whole.begin(), whole.end(), [&](const Expected& a, const Expected& b) {
        const auto ka = track_sort_key(a.record, sort), kb = track_sort_key(b.record, sort);
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address. Recency puts the larger key first, hence the swapped operands.
        return std::string_view(sort) == "recent" ? kb < ka : ka < kb;
      });
      Listed want;
      for (const auto& e : whole) want.emplace_back(e.record["id"], e.place);

      Listed rebuilt;
      // Each page starts where the previous one ended, so a track lost or repeated at a page
      // boundary shows up in the final comparison. Limits from 1 to 1000 put the boundaries at
      // varying positions in the service's pages.
      while (rebuilt.size() < want.size()) {
        const auto limit = 1 + rng() % 1000;
        const json page = list(fmt::format("sort={}&offset={}&limit={}", sort, rebuilt.size(), limit));
        ASSERT_EQ(page["total"], want.size()) << "seed " << seed << " " << sort << " offset " << rebuilt.size();
        const Listed got = listed(page);
        // An empty page would leave the offset unchanged and the loop would never end.
        ASSERT_FALSE(got.empty());
        rebuilt.insert(rebuilt.end(), got.begin(), got.end());
      }
      EXPECT_EQ(rebuilt, want) << "seed " << seed << " " << sort;
      for (int probe = 0; probe < 3; ++probe) {
        // The extra 10 lets a probe start past the end and keeps the divisor above zero when the
        // list is empty.
        const std::size_t offset = rng() % (want.size() + 10);
        const json page = list(fmt::format("sort={}&offset={}&limit=50", sort, offset));
        // Both ends are held to the list's size: with 100 tracks, offset 80 expects the last 20
        // and offset 105 expects an empty page.
        const auto begin = want.begin() + static_cast<std::ptrdiff_t>(std::min(offset, want.size()));
        const auto end = want.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 50, want.size()));
        EXPECT_EQ(listed(page), Listed(begin, end)) << "seed " << seed << " " << sort << " offset " << offset;
        EXPECT_EQ(page["total"], want.size());
      }
    }
  }
}

}  // namespace
}  // namespace sonvella::test

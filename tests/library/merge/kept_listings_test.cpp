// What the listings keep of the library between requests (album records, the account's links, the
// sorted local tracks) is made again after any change of library.db, whoever made the change.
#include <gtest/gtest.h>

#include <tuple>

#include "apps/desktop/library/database/change_mark.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

class KeptListingsTest : public ListingTest {
 protected:
  json get(const std::string& path, const std::string& query) {
    const auto reply = proxy_route(*service.app, WebRequest{"GET", path, query, {}, {}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  json local_albums() { return get("/api/library/albums", "place=computer&sort=name").at("albums"); }
  Listed local_tracks() { return listed_places(get("/api/library/tracks", "place=computer&sort=name").at("tracks")); }
  Listed found_tracks(const std::string& text) {
    return listed_places(get("/api/library/search", "q=" + text).at("tracks"));
  }
  void track(int n, const std::string& title) {
    RowSpec row = local_track_row(n);
    row.album_id = local_id("loca", n);
    row.title = title;
    db.insert(row);
  }
};

TEST_F(KeptListingsTest, EveryChangeOfTheLibraryShowsInTheNextListing) {
  sign_in();
  track(1, "Alpha");
  ASSERT_EQ(local_albums().size(), 1u);
  ASSERT_EQ(local_tracks(), (Listed{{local_id("loct", 1), "computer"}}));
  ASSERT_EQ(found_tracks("beta"), Listed{});

  track(2, "Beta");  // through the program's own connection
  EXPECT_EQ(local_albums().size(), 2u);
  EXPECT_EQ(local_tracks(), (Listed{{local_id("loct", 1), "computer"}, {local_id("loct", 2), "computer"}}));
  EXPECT_EQ(found_tracks("beta"), (Listed{{local_id("loct", 2), "computer"}}));

  link(local_id("loct", 2), "st9", "sa9");
  EXPECT_EQ(local_tracks(), (Listed{{local_id("loct", 1), "computer"}, {local_id("loct", 2), "both"}}));
  EXPECT_EQ(found_tracks("beta"), (Listed{{local_id("loct", 2), "both"}}));
  const auto linked = local_albums();
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[1]["id"], local_id("loca", 2));
  EXPECT_EQ(linked[1]["onlineAlbumId"], "sa9");
  EXPECT_EQ(linked[1]["place"], "both");

  // Another connection to the same file, as another process would have: its commit counts too.
  auto other = open_library_database(db.folder.path() / "data" / "library.db");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->exec("INSERT INTO stars (id) VALUES (" + sql_text(local_id("loca", 1)) + ")"));
  ASSERT_TRUE(other->exec("DELETE FROM links"));
  const auto starred = local_albums();
  ASSERT_EQ(starred.size(), 2u);
  EXPECT_EQ(starred[0]["starred"], true);
  EXPECT_EQ(starred[1]["place"], "computer");
  EXPECT_EQ(local_tracks(), (Listed{{local_id("loct", 1), "computer"}, {local_id("loct", 2), "computer"}}));
}

// A change of the stars alone keeps the album records and sets their stars again; a change of the
// tracks made by another connection right after such a change still reaches the next answer, and
// so does a star written where its table's count can't be read.
TEST_F(KeptListingsTest, RecordsKeptPastAStarStillSeeEveryOtherChange) {
  sign_in();
  track(1, "Alpha");
  track(2, "Beta");
  const auto before = local_albums();
  ASSERT_EQ(before.size(), 2u);

  auto other = open_library_database(db.folder.path() / "data" / "library.db");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->exec("INSERT INTO stars (id) VALUES (" + sql_text(local_id("loca", 2)) + ")"));
  auto expected = before;
  expected[1]["starred"] = true;
  EXPECT_EQ(local_albums(), expected) << "the same records, starred as they are now";

  ASSERT_TRUE(other->exec("BEGIN; UPDATE tracks SET album = 'Renamed' WHERE id = " + sql_text(local_id("loct", 1)) +
                          "; DELETE FROM stars; COMMIT"));
  const auto album = [](const json& albums, int n) {
    for (const auto& record : albums)
      if (record["id"] == local_id("loca", n)) return record;
    return json();
  };
  const auto renamed = local_albums();
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(album(renamed, 1)["name"], "Renamed");
  EXPECT_EQ(album(renamed, 2)["starred"], false);

  ASSERT_TRUE(other->exec("DELETE FROM change_counts WHERE name = 'stars'"));
  EXPECT_EQ(album(local_albums(), 1)["starred"], false);
  ASSERT_TRUE(other->exec("INSERT INTO stars (id) VALUES (" + sql_text(local_id("loca", 1)) + ")"));
  EXPECT_EQ(album(local_albums(), 1)["starred"], true) << "a star the count no longer sees";
}

// Insertions, updates and deletions of a few tracks bring the kept album records, sorted songs and
// links up to date from the tracks they touched, without reading every row again; each answer is
// then the one a whole read gives. The changes come from another connection, as another process
// would make them.
TEST_F(KeptListingsTest, AfterAFewUpdatesOrDeletionsOnlyWhatTheyTouchedIsReadAgain) {
  sign_in();
  track(1, "Alpha");
  track(2, "Beta");
  track(3, "Gamma");
  RowSpec second_of_first = local_track_row(4);  // a second track of the first album
  second_of_first.album_id = local_id("loca", 1);
  second_of_first.title = "Delta";
  db.insert(second_of_first);
  link(local_id("loct", 3), "st3", "sa3");
  auto other = open_library_database(db.folder.path() / "data" / "library.db");
  ASSERT_TRUE(other) << other.error();
  const auto id = [](const char* prefix, int n) { return sql_text(local_id(prefix, n)); };
  // A copy of a track as a new row (as a scan inserts one), in the given album.
  const auto inserted_copy = [&](int of, int n, int album, const char* title) {
    return "CREATE TEMP TABLE copy AS SELECT * FROM tracks WHERE id = " + id("loct", of) + "; UPDATE copy SET id = " +
           id("loct", n) + ", path = '/music/" + std::to_string(n) + ".flac', album_id = " + id("loca", album) +
           ", title = '" + title + "'; INSERT INTO tracks SELECT * FROM copy; DROP TABLE copy";
  };

  struct Change {
    const char* what;
    std::string sql;
  };
  const Change changes[] = {
      {"a track inserted into an album", inserted_copy(3, 5, 3, "Epsilon")},
      {"a track inserted into a new album, another edited, in one commit",
       "BEGIN; " + inserted_copy(3, 6, 6, "Zeta") + "; UPDATE tracks SET title = 'Eta' WHERE id = " + id("loct", 5) +
           "; COMMIT"},
      {"a title edited", "UPDATE tracks SET title = 'Zulu', mtime = 200 WHERE id = " + id("loct", 1)},
      {"a linked track edited", "UPDATE tracks SET title = 'Aardvark' WHERE id = " + id("loct", 3)},
      {"a track moved to another album", "UPDATE tracks SET album_id = " + id("loca", 2) + ", album = 'Album' WHERE id = " +
                                              id("loct", 4)},
      {"an album's last track moved away, to a new album",
       "UPDATE tracks SET album_id = " + id("loca", 9) + " WHERE id = " + id("loct", 1)},
      {"a track removed", "DELETE FROM tracks WHERE id = " + id("loct", 2)},
      {"two tracks in one commit", "BEGIN; UPDATE tracks SET title = 'Omega' WHERE id = " + id("loct", 3) +
                                       "; UPDATE tracks SET year = 1999 WHERE id = " + id("loct", 4) + "; COMMIT"},
  };
  const auto answers = [&] {
    return std::tuple(local_albums(), get("/api/library/tracks", "place=computer&sort=name").at("tracks"),
                      get("/api/library/search", "q=a"));
  };
  (void)answers();
  for (const auto& change : changes) {
    const auto before = answers();
    const auto made = derived_values_made();
    ASSERT_TRUE(other->exec(change.sql)) << change.what;
    const auto followed = answers();
    EXPECT_EQ(derived_values_made(), made) << change.what << ": nothing read whole";
    EXPECT_NE(followed, before) << change.what;
    // The log no longer reaches the kept values: everything is read whole.
    ASSERT_TRUE(other->exec("UPDATE change_counts SET count = count + 100000 WHERE name = 'tracks'"));
    const auto whole = answers();
    EXPECT_GT(derived_values_made(), made) << change.what;
    EXPECT_EQ(std::get<0>(followed), std::get<0>(whole)) << change.what;
    EXPECT_EQ(std::get<1>(followed), std::get<1>(whole)) << change.what;
    EXPECT_EQ(std::get<2>(followed), std::get<2>(whole)) << change.what;
  }
}

// The search lists the album records the album listing keeps; when it comes first after a change
// made by another connection it brings them up to date from what changed, and each record is then
// the one a read of the album's own rows gives.
TEST_F(KeptListingsTest, SearchFirstAfterAChangeListsTheAlbumsAsTheyAreNow) {
  sign_in();
  track(1, "Alpha");
  track(2, "Beta");
  link(local_id("loct", 2), "st2", "sa2");
  ASSERT_EQ(local_albums().size(), 2u);  // the album records are kept from here on
  auto other = open_library_database(db.folder.path() / "data" / "library.db");
  ASSERT_TRUE(other) << other.error();
  const auto found_albums = [&] { return get("/api/library/search", "q=album").at("albums"); };
  const auto id = [](const char* prefix, int n) { return sql_text(local_id(prefix, n)); };

  struct Change {
    const char* what;
    std::string sql;
  };
  const Change changes[] = {
      {"a star", "INSERT INTO stars (id) VALUES (" + id("loca", 2) + ")"},
      {"an album renamed", "UPDATE tracks SET album = 'Album Renamed' WHERE id = " + id("loct", 1)},
      {"a star taken back and a linked track edited in one commit",
       "BEGIN; DELETE FROM stars; UPDATE tracks SET year = 1999 WHERE id = " + id("loct", 2) + "; COMMIT"},
  };
  for (const auto& change : changes) {
    const auto before = found_albums();
    ASSERT_EQ(before.size(), 2u) << change.what;
    const auto made = derived_values_made();
    ASSERT_TRUE(other->exec(change.sql)) << change.what;
    const auto followed = found_albums();
    EXPECT_EQ(derived_values_made(), made) << change.what << ": nothing read whole";
    EXPECT_NE(followed, before) << change.what;
    // The log no longer reaches the kept records: the search reads the albums' own rows.
    ASSERT_TRUE(other->exec("UPDATE change_counts SET count = count + 100000 WHERE name = 'tracks'"));
    EXPECT_EQ(followed, found_albums()) << change.what;
    ASSERT_EQ(local_albums().size(), 2u);  // and the album listing keeps them again
  }
}

}  // namespace
}  // namespace sonvella::test

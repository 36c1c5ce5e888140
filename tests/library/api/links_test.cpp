// Links between local tracks and online copies, on a real library.db, for two accounts.
#include <gtest/gtest.h>

#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/api/online_clock.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"

namespace sonvella::test {
namespace {

// Both accounts use the same server address, so their rows can only be kept apart by the account
// itself.
const Session alice{"https://kestle.example", "token-a", "a@example.com", "alice", true};
const Session bob{"https://kestle.example", "token-b", "b@example.com", "bob", true};

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function reads the member at each call, so a test moves time by assigning to now.
    set_online_clock([this] { return now; });
  }
  // The clock refers to this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { set_online_clock(nullptr); }

  // Disc and number are SQL literals, and NULL stands for a missing tag.
  RowSpec track(int n, const std::string& album, const std::string& path, std::string disc = "NULL",
                std::string number = "NULL") {
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.album_id = album;
    spec.path = path;
    spec.disc_no = std::move(disc);
    spec.track_no = std::move(number);
    return spec;
  }
  void queue(const Session& session, const std::string& track_id) {
    db.exec("INSERT INTO outbox (account, track_id, state, convert, added_at) VALUES (" +
            sql_text(account_key(session)) + ", " + sql_text(track_id) + ", 'waiting', 'keep', 1)");
  }
  // Returns the first column of the first row, so it reads a stored value such as linked_at as
  // well as a count. It takes the connection itself; the tests end their own hold before calling
  // it.
  std::int64_t count(const std::string& sql) {
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare(sql);
    EXPECT_TRUE(statement && statement->step().value_or(false));
    return statement->integer(0);
  }
  std::vector<std::string> ids(const std::vector<TrackRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  }

  std::int64_t now = 1000;
  LibraryFixture db;
};

TEST_F(LinksTest, RelinkingKeepsFirstTimeAndDropsOnlyThatAccountsQueueRow) {
  const auto t1 = local_id("loct", 1);
  queue(alice, t1);
  queue(bob, t1);
  {
    auto hold = db.library->conn.lock();
    // The album id is empty here, which records a link whose online album is not known yet.
    link_track(hold.db(), alice, t1, "st1", "", "aa", "hash");
  }
  now = 2000;
  {
    auto hold = db.library->conn.lock();
    // The second link replaces the ids, the hash and the way it was made, but linked_at must stay
    // 1000 although the clock now says 2000.
    link_track(hold.db(), alice, t1, "st2", "sa2", "bb", "upload");
    const auto links = links_by_track(hold.db(), alice);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.at(t1).server_track_id, "st2");
    EXPECT_EQ(links.at(t1).server_album_id, "sa2");
    EXPECT_TRUE(links_by_track(hold.db(), bob).empty());
  }
  EXPECT_EQ(count("SELECT linked_at FROM links WHERE track_id = '" + t1 + "'"), 1000);
  EXPECT_EQ(count("SELECT count(*) FROM links WHERE sha256 = 'bb' AND how = 'upload'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE account = '" + account_key(alice) + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE account = '" + account_key(bob) + "'"), 1);
}

TEST_F(LinksTest, AFailedLinkKeepsTheTrackQueued) {
  const auto t1 = local_id("loct", 1);
  queue(alice, t1);
  // The trigger makes every insert into links fail, so the test can check that the queue row is
  // removed only together with a stored link. Otherwise the track would be neither linked nor
  // waiting.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON links BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    auto hold = db.library->conn.lock();
    link_track(hold.db(), alice, t1, "st1", "sa1", "aa", "hash");
  }
  EXPECT_EQ(count("SELECT count(*) FROM links"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
}

TEST_F(LinksTest, SharedOnlineAlbumOnlyWhenEveryTrackNamesTheSameKnownAlbum) {
  const auto album = local_id("loca", 1);
  for (int n = 1; n <= 4; ++n) db.insert(track(n, album, "/m/" + std::to_string(n) + ".flac"));
  {
    auto hold = db.library->conn.lock();
    link_track(hold.db(), alice, local_id("loct", 1), "s1", "A", "h", "hash");
    link_track(hold.db(), alice, local_id("loct", 2), "s2", "A", "h", "hash");
    link_track(hold.db(), alice, local_id("loct", 3), "s3", "B", "h", "hash");
    link_track(hold.db(), alice, local_id("loct", 4), "s4", "", "h", "hash");
  }
  auto hold = db.library->conn.lock();
  const auto rows = query_tracks(hold.db(), "ORDER BY id");
  const auto of = [&](std::vector<int> which) {
    std::vector<TrackRow> list;
    // Ids padded with zeros sort in number order, so track n is at index n - 1.
    for (int n : which) list.push_back(rows[n - 1]);
    return list;
  };
  EXPECT_EQ(shared_online_album_id(hold.db(), alice, of({1, 2})), "A");
  // An empty list names no album, so it must not count as every track agreeing.
  EXPECT_EQ(shared_online_album_id(hold.db(), alice, {}), std::nullopt);
  EXPECT_EQ(shared_online_album_id(hold.db(), alice, of({1, 3})), std::nullopt);
  EXPECT_EQ(shared_online_album_id(hold.db(), alice, of({1, 4})), std::nullopt);  // album not known yet
  EXPECT_EQ(shared_online_album_id(hold.db(), bob, of({1, 2})), std::nullopt);
}

TEST_F(LinksTest, LocalTracksOfLocalAndOnlineAlbums) {
  const auto album = local_id("loca", 1);
  // With the defaults for missing tags, track 1 sorts as disc 2 number 1, track 2 as disc 1 number
  // 2, and track 3 as disc 1 number 9999. The order is therefore 2, 3, 1, although the paths alone
  // would give 3, 1, 2.
  db.insert(track(1, album, "/m/b.flac", "2", "1"));
  db.insert(track(2, album, "/m/c.flac", "NULL", "2"));
  db.insert(track(3, album, "/m/a.flac", "1", "NULL"));
  db.insert(track(4, local_id("loca", 2), "/m/0.flac"));
  {
    auto hold = db.library->conn.lock();
    for (int n : {1, 2, 4}) link_track(hold.db(), alice, local_id("loct", n), "s", "ONLINE", "h", "hash");
    link_track(hold.db(), alice, local_id("loct", 9), "s", "ONLINE", "h", "hash");  // its track is gone
  }
  auto hold = db.library->conn.lock();
  // Disc (absent = 1), number (absent = 9999), path; no session needed.
  EXPECT_EQ(ids(local_tracks_of_album(hold.db(), std::nullopt, album)),
            (std::vector{local_id("loct", 2), local_id("loct", 3), local_id("loct", 1)}));
  // Links belong to an account, so without a session an online album id finds nothing.
  EXPECT_TRUE(local_tracks_of_album(hold.db(), std::nullopt, "ONLINE").empty());
  // Tracks of an online album come in path order: /m/0, /m/b, /m/c. Disc order would have put
  // track 2 first. Track 9 has a link but no row, so it is left out.
  EXPECT_EQ(ids(local_tracks_of_album(hold.db(), alice, "ONLINE")),
            (std::vector{local_id("loct", 4), local_id("loct", 1), local_id("loct", 2)}));
  EXPECT_TRUE(local_tracks_of_album(hold.db(), bob, "ONLINE").empty());
}

TEST_F(LinksTest, UnlinkingTouchesOnlyTheAccountsRows) {
  const std::string path = "/m/song.flac";
  // The id is derived from the path, so unlinking by path can work here although the test inserts
  // no track rows.
  const auto id = track_id_for_path(path);
  {
    auto hold = db.library->conn.lock();
    for (const auto* session : {&alice, &bob}) {
      link_track(hold.db(), *session, id, "s", "A", "h", "download");
      link_track(hold.db(), *session, local_id("loct", 7), "s", "A", "h", "hash");
    }
  }
  // This path gives an id that no link has, so all four links stay.
  unlink_track(*db.library, alice, "/m/never-scanned.flac");
  EXPECT_EQ(count("SELECT count(*) FROM links"), 4);
  // Two links had this id, one for each account, and only alice's goes.
  unlink_track(*db.library, alice, path);
  EXPECT_EQ(count("SELECT count(*) FROM links WHERE track_id = '" + id + "'"), 1);
  // Removes alice's last link, that of track 7, while both of bob's links to the same album stay.
  unlink_online_album(*db.library, alice, "A");
  EXPECT_EQ(count("SELECT count(*) FROM links WHERE account = '" + account_key(alice) + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM links WHERE account = '" + account_key(bob) + "'"), 2);
}

}  // namespace
}  // namespace sonvella::test

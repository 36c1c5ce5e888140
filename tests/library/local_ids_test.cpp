// Local ids, path segments and album regrouping over a real library.db.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/scan/regroup.h"

namespace sonvella {
namespace {

// Pins the exact form of local ids, then checks how regroup_tracks assigns them. An id is a short
// prefix plus 24 hex digits of a hash over its parts, so a change in hashing would give different
// ids for the same data. The Regroup tests insert rows into a real database in a temporary folder,
// run the regrouping, and compare the album and artist ids it stored with hashes of the folded
// names.
TEST(LocalIds, HashMatchesTheWorkedExample) {
  EXPECT_EQ(local_id_hash({"abc"}), "686483805ac47ca14e03514f");
  // An empty part hashes its zero byte alone: SHA-1 of one zero byte.
  EXPECT_EQ(local_id_hash({""}), "5ba93c9db0cff93f52b521d7");
  // A zero byte ends each part, so the same letters divided differently hash as different bytes.
  EXPECT_NE(local_id_hash({"ab", "c"}), local_id_hash({"a", "bc"}));
  EXPECT_EQ(track_id_for_path("abc"), "loct686483805ac47ca14e03514f");
}

TEST(LocalIds, ShapeTest) {
  // 24 digits, which with the four-byte prefix make the required 28 bytes.
  const std::string digits = "0123456789abcdef01234567";
  EXPECT_TRUE(is_local_id("loct" + digits));
  EXPECT_TRUE(is_local_id("locz" + digits));        // any kind letter
  EXPECT_TRUE(is_local_id("loca0123456789ABCDEF01234567"));
  EXPECT_FALSE(is_local_id("loct" + digits.substr(1)));  // 27 bytes
  EXPECT_FALSE(is_local_id("loct" + digits + "0"));      // 29 bytes
  EXPECT_FALSE(is_local_id("lxct" + digits));
  EXPECT_FALSE(is_local_id("loct" + digits.substr(1) + "g"));
  // The two-byte letter and 23 digits add up to 28 bytes again, so the length alone can't refuse
  // this one.
  EXPECT_FALSE(is_local_id("loc\u00E9" + digits.substr(1)));  // a two-byte kind letter
}

TEST(LocalIds, JoinPathSegments) {
  EXPECT_EQ(join_path_segments({"api", "library", "a b"}), "/api/library/a%20b");
  EXPECT_EQ(join_path_segments({}), "");
  EXPECT_EQ(join_path_segments({""}), "/");
  // A slash inside a segment is escaped, so it can't be taken for a separator; "~" stays as it is.
  EXPECT_EQ(join_path_segments({"\u00E9/~"}), "/%C3%A9%2F~");
}

class Regroup : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of tests running at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("sonvella-regroup-" + std::to_string(::getpid()) + "-" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_.emplace(std::move(*open_library_database(dir_ / "library.db")));
  }
  void TearDown() override {
    // The database is closed before its folder is removed.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Adds a track whose id also serves as its path. The track artist is always 'x', so a grouping
  // that used it instead of the album artist would show.
  void add(const std::string& id, const std::string& album_artist, const std::string& album,
           std::optional<std::int64_t> year) {
    auto insert = db_->prepare(
        "INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, year, "
        "duration, suffix, sonvella, has_art, added_at) VALUES (?1, ?1, '/m', ?1, 1, 1, 't', 'x', ?2, ?3, ?4, 0, "
        "'flac', 1, 0, 0)");
    insert->bind(1, id).bind(2, album_artist).bind(3, album).bind(4, year);
    ASSERT_TRUE(insert->run());
  }
  std::pair<std::string, std::string> ids(const std::string& id) {
    auto query = db_->prepare("SELECT album_id, artist_id FROM tracks WHERE id = ?1");
    query->bind(1, id);
    EXPECT_TRUE(*query->step());
    return {query->text(0), query->text(1)};
  }
  // Rows of tracks the regrouping wrote, as library.db counts them.
  std::int64_t changes_of_regroup() {
    // Reads the running count for the tracks table; the difference around the regrouping leaves
    // out the rows the test itself inserted.
    const auto written = [&] {
      auto count = db_->prepare("SELECT count FROM change_counts WHERE name = 'tracks'");
      EXPECT_TRUE(count && count->step().value_or(false));
      return count->integer(0);
    };
    const auto start = written();
    EXPECT_TRUE(regroup_tracks(*db_));
    return written() - start;
  }

  std::filesystem::path dir_;
  std::optional<sql::Database> db_;
};

TEST_F(Regroup, EmptyTableSucceeds) { EXPECT_TRUE(regroup_tracks(*db_)); }

TEST_F(Regroup, GroupsByFoldedNamesAndTheYearThatCounts) {
  add("a", "The  Band", "Caf\u00E9", 1999);
  add("b", "the band", "Cafe\u0301", std::nullopt);  // joins the 1999 album
  add("c", "THE BAND", "caf\u00E9", 2005);           // another album of the same artist
  add("d", "Solo", "Untimed", std::nullopt);
  add("e", "", "Nameless", std::nullopt);
  ASSERT_TRUE(regroup_tracks(*db_));
  EXPECT_EQ(ids("a"), ids("b"));
  EXPECT_NE(ids("a").first, ids("c").first);
  EXPECT_EQ(ids("a").second, ids("c").second);
  // Artist and album enter the hash as folded keys, so "The  Band" with two spaces counts as "the
  // band".
  EXPECT_EQ(ids("a").first, "loca" + local_id_hash({"the band", "caf\u00E9", "1999"}));
  EXPECT_EQ(ids("a").second, "locr" + local_id_hash({"the band"}));
  // An album with no known year hashes an empty third part.
  EXPECT_EQ(ids("d").first, "loca" + local_id_hash({"solo", "untimed", ""}));
  // An empty album artist gives the artist id of the empty name and doesn't fall back to the track
  // artist 'x'.
  EXPECT_EQ(ids("e").second, "locr" + local_id_hash({""}));
}

TEST_F(Regroup, WritesOnlyRowsWhoseIdsChange) {
  add("a", "Band", "One", 2000);
  add("b", "Band", "One", 2000);
  // Both new rows are written first, and none on the second run because their ids already match.
  // After one album is renamed, only that row is written.
  EXPECT_EQ(changes_of_regroup(), 2);
  EXPECT_EQ(changes_of_regroup(), 0);
  ASSERT_TRUE(db_->exec("UPDATE tracks SET album = 'Two' WHERE id = 'b'"));
  EXPECT_EQ(changes_of_regroup(), 1);
  EXPECT_NE(ids("a").first, ids("b").first);
}

}  // namespace
}  // namespace sonvella

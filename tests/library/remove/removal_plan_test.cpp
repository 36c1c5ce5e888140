// The removal plan over small folder layouts: what goes whole, what goes file by file, the kept
// copies, and the folders that must never go (another album's audio below them, a corner that
// can't be listed, a linked ".sonvella").
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/desktop/library/remove/removal_plan.h"
#include "tests/library/test_support.h"

namespace sonvella::test {
namespace {

namespace fs = std::filesystem;

class RemovalPlanTest : public ::testing::Test {
 protected:
  // A track of the music folder `music` whose file is `rel` below it (made unless `gone`).
  TrackRow track(const std::string& music, const std::string& rel, std::int64_t size = 10, bool gone = false) {
    TrackRow row;
    row.id = "loct" + std::string(23, '0') + std::to_string(++count_);
    row.folder = (root / music).string();
    row.path = (root / music / rel).string();
    row.album_id = "loca" + std::string(24, '1');
    row.size = size;
    if (!gone) write_file(row.path);
    return row;
  }
  fs::path at(const std::string& rel) { return root / rel; }
  // Starts over in a fresh folder, for the next case of a table.
  void next_case() { root = dir.path() / ("case" + std::to_string(++cases_)); }
  std::vector<fs::path> at(std::initializer_list<const char*> rels) {
    std::vector<fs::path> paths;
    for (const char* rel : rels) paths.push_back(at(rel));
    return paths;
  }

  TempDir dir;
  fs::path root = dir.path();
  int count_ = 0;
  int cases_ = 0;
};

TEST_F(RemovalPlanTest, AnAlbumInItsOwnFolderGoesWholeWithItsCoverAndLog) {
  auto tracks = std::vector{track("M", "Artist/Album/01.flac", 100), track("M", "Artist/Album/02.flac", 23)};
  write_file(at("M/Artist/Album/cover.jpg"));
  write_file(at("M/Artist/Album/rip.log"));
  write_file(at("M/Artist/Other/01.flac"));
  const auto plan = removal_plan(tracks);
  EXPECT_EQ(plan.paths, at({"M/Artist/Album"}));
  EXPECT_EQ(plan.folder, at("M/Artist/Album"));
  EXPECT_EQ(plan.near, std::nullopt);
  EXPECT_EQ(plan.bytes, 123);
  EXPECT_EQ(plan.tracks.size(), 2u);
}

TEST_F(RemovalPlanTest, FilesGoOneByOneWhereTheFolderHoldsOtherAudio) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> tracks;  // music folder, file
    std::vector<const char*> others;                          // other files below the root
    std::vector<const char*> paths;
    std::optional<const char*> near;
  };
  const std::vector<Case> cases = {
      {"shared with another album", {{"M", "A/Album/01.flac"}, {"M", "A/Album/02.flac"}}, {"M/A/Album/other.mp3"},
       {"M/A/Album/01.flac", "M/A/Album/02.flac"}, "M/A/Album"},
      {"directly in the music folder", {{"M", "01.flac"}, {"M", "02.flac"}}, {}, {"M/01.flac", "M/02.flac"}, "M"},
      {"disc folders beside other audio",
       {{"M", "Album/00.flac"}, {"M", "Album/CD2/01.flac"}, {"M", "Album/CD1/01.flac"}},
       {"M/Album/other.flac"},
       {"M/Album/00.flac", "M/Album/CD1", "M/Album/CD2"}, "M/Album"},
      {"two music folders", {{"M1", "A/01.flac"}, {"M2", "B/02.flac"}}, {}, {"M1/A", "M2/B"}, ""},
      {"a disc folder shared with other audio",
       {{"M", "Album/CD1/01.flac"}, {"M", "Album/CD2/01.flac"}},
       {"M/Album/CD2/bonus.ogg"},
       {"M/Album/CD2/01.flac", "M/Album/CD1"}, "M/Album"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    std::vector<TrackRow> tracks;
    for (const auto& [music, file] : c.tracks) tracks.push_back(track(music, file));
    for (const char* other : c.others) write_file(at(other));
    const auto plan = removal_plan(tracks);
    std::vector<fs::path> expected;
    for (const char* path : c.paths) expected.push_back(at(path));
    EXPECT_EQ(plan.paths, expected);
    EXPECT_EQ(plan.folder, std::nullopt);
    EXPECT_EQ(plan.near, c.near ? std::optional(*c.near == std::string() ? root : at(*c.near)) : std::nullopt);
  }
}

TEST_F(RemovalPlanTest, DiscFoldersGoWithTheirAlbumFolderWhole) {
  auto tracks = std::vector{track("M", "Album/CD1/01.flac"), track("M", "Album/CD2/01.flac")};
  write_file(at("M/Album/booklet.pdf"));
  EXPECT_EQ(removal_plan(tracks).paths, at({"M/Album"}));
}

TEST_F(RemovalPlanTest, AGoneFileCountsInBytesButIsNotMoved) {
  write_file(at("M/Album/other.flac"));
  auto tracks = std::vector{track("M", "Album/01.flac", 5), track("M", "Album/02.flac", 7, /*gone=*/true)};
  const auto plan = removal_plan(tracks);
  EXPECT_EQ(plan.paths, at({"M/Album/01.flac"}));
  EXPECT_EQ(plan.bytes, 12);
  EXPECT_EQ(plan.near, at("M/Album"));
}

TEST_F(RemovalPlanTest, KeptCopiesFollowOnlyInRealFolders) {
  auto edited = track("M", "Album/01.flac");
  auto never_edited = track("M", "Album/02.flac");
  write_file(at("M/.sonvella/versions/" + edited.id + "/1-2-3-01.flac"));
  auto plan = removal_plan({edited, never_edited});
  EXPECT_EQ(plan.paths, (std::vector{at("M/Album"), at("M/.sonvella/versions/" + edited.id)}));

  // A link in place of ".sonvella" or of "versions" would send a folder outside M to the Trash.
  for (const char* linked : {"M/.sonvella", "M/.sonvella/versions"}) {
    SCOPED_TRACE(linked);
    next_case();
    auto row = track("M", "Album/01.flac");
    write_file(at("Elsewhere/versions/" + row.id + "/copy.flac"));
    write_file(at("Elsewhere/" + row.id + "/copy.flac"));
    fs::create_directories(at(linked).parent_path());
    fs::create_directory_symlink(at("Elsewhere"), at(linked));
    EXPECT_EQ(removal_plan({row}).paths, at({"M/Album"}));
  }
}

// A subfolder that can't be listed (its path is longer than the system allows, which stops the
// listing of the whole album folder too) may hold other music: nothing goes whole.
TEST_F(RemovalPlanTest, AFolderWithAnUnlistableCornerNeverGoesWhole) {
  auto tracks = std::vector{track("M", "Album/01.flac"), track("M", "Album/02.flac")};
  int fd = ::open(at("M/Album").c_str(), O_DIRECTORY);
  const std::string long_name(250, 'd');
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = ::openat(fd, long_name.c_str(), O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(::openat(fd, "hidden.flac", O_CREAT | O_WRONLY, 0644), 0);
  ::close(fd);
  const auto plan = removal_plan(tracks);
  EXPECT_EQ(plan.folder, std::nullopt);
  EXPECT_EQ(plan.paths, at({"M/Album/01.flac", "M/Album/02.flac"}));
  EXPECT_EQ(std::system(("rm -rf '" + at("M/Album/" + long_name).string() + "'").c_str()), 0);
}

TEST_F(RemovalPlanTest, CommonParentFolderAndPathText) {
  EXPECT_EQ(common_parent_folder({"/m/a/b/1.flac", "/m/a/c/2.flac", "/m/a/3.flac"}), fs::path("/m/a"));
  EXPECT_EQ(common_parent_folder({"/m/ab/1.flac", "/m/a/2.flac"}), fs::path("/m"));  // whole components
  EXPECT_EQ(common_parent_folder({"/x/1.flac", "/y/2.flac"}), fs::path("/"));
  EXPECT_EQ(common_parent_folder({"1.flac", "/"}), std::nullopt);
  EXPECT_EQ(common_parent_folder({"1.flac", "/m/a/1.flac"}), fs::path("/m/a"));
  EXPECT_EQ(removal_path_text(fs::path("/m/\xff" "a")), "/m/\xEF\xBF\xBD" "a");
}

}  // namespace
}  // namespace sonvella::test

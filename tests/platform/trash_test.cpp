// The Trash: all of a list or none, with the system's freedesktop Trash in a private data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/trash.h"

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

// Runs the system Trash and a scripted one on small files below one temporary folder shared by the
// whole suite. The suite's set-up points XDG_DATA_HOME into that folder before the first test, so
// the tests can look there for a trashed file and its .trashinfo record. The folder outlives the
// single test, so each test uses file names of its own.
class TrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GLib first reads XDG_DATA_HOME: the home Trash lands in this folder.
    root_ = fs::temp_directory_path() / ("sonvella-trash-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "data");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  fs::path file(const std::string& name, const std::string& text) {
    const fs::path path = root_ / "music" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
  static fs::path root_;
};
// Static because the suite-wide set-up and tear-down run without a test object.
fs::path TrashTest::root_;

TEST_F(TrashTest, MovesEveryFileToTheTrashWithItsOrigin) {
  const auto a = file("a.flac", "A"), b = file("b.flac", "B");
  ASSERT_TRUE(system_trash().move_to_trash({a, b}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  const fs::path trash = root_ / "data" / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / "a.flac"));
  EXPECT_TRUE(fs::exists(trash / "info" / "b.flac.trashinfo"));
}

TEST_F(TrashTest, AFailureMovesBackWhatWasMoved) {
  const auto c = file("c.flac", "C");
  const auto missing = root_ / "music" / "missing.flac";
  // The good file comes first, so a list worked through in order has already moved it when the
  // missing one fails.
  const auto moved = system_trash().move_to_trash({c, missing});
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().empty());
  ASSERT_TRUE(fs::exists(c));
  std::ifstream in(c);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "C");
  // A record left behind would describe a file the Trash no longer holds.
  EXPECT_FALSE(fs::exists(root_ / "data" / "Trash" / "info" / "c.flac.trashinfo"));
}

TEST_F(TrashTest, ScriptedTrashFailsWhereToldAndRestores) {
  const auto d = file("d.flac", "D"), e = file("e.flac", "E");
  ScriptedTrash trash(root_ / "bin");
  trash.fail_at = 1;
  EXPECT_EQ(trash.move_to_trash({d, e}).error(), "Scripted failure");
  EXPECT_TRUE(fs::exists(d));
  EXPECT_TRUE(fs::exists(e));
  trash.fail_at.reset();
  ASSERT_TRUE(trash.move_to_trash({d, e}));
  // Two, not more: the failed call before it has left nothing in the count.
  EXPECT_EQ(trash.moved().size(), 2u);
  EXPECT_FALSE(fs::exists(d));
}

}  // namespace
}  // namespace sonvella::platform

// Replacing a file whole, and what killed writers left beside it: the first write of a target in a
// run removes the temporaries of ended writers, and touches nothing else in the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/atomic_file.h"

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

// A process that has ended and been reaped: its id names a writer that can't come back.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Writes `path` and sets its last change `age_seconds` ago (negative: in the future).
void write_aged(const fs::path& path, long age_seconds) {
  std::ofstream(path) << "half a write";
  const timespec when{::time(nullptr) - age_seconds, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("sonvella-atomic-file-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheTargetAndLeavesNoTemporary) {
  const auto target = folder_ / "settings.json";
  ASSERT_TRUE(replace_file(target, "one"));
  ASSERT_TRUE(replace_file(target, "two"));
  EXPECT_EQ(read_whole_file(target), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AnUncommittedReplacementLeavesTheTargetAsItWas) {
  const auto target = folder_ / "cards.json";
  ASSERT_TRUE(replace_file(target, "kept"));
  {
    auto file = AtomicFile::open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("dropped"));
  }
  EXPECT_EQ(read_whole_file(target), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, TheFirstWriteRemovesOnlyWhatEndedWritersOfItsTargetLeft) {
  const pid_t ended = ended_process();
  // The first process runs from the system's start on: a writer alive since before its file changed.
  const std::string dead = std::to_string(ended), alive = "1", own = std::to_string(::getpid());
  struct Case {
    std::string name;
    long age_seconds;
    bool removed;
  };
  const Case cases[] = {
      {"desktop.json.sonvella-tmp." + dead + "-0", 60, true},     // its writer was killed
      {"desktop.json.sonvella-tmp." + dead + "-17", 3600, true},  // another write of that writer
      {"desktop.json.sonvella-tmp." + own + "-3", 3600, true},    // an earlier process had this id
      {"desktop.json.sonvella-tmp." + alive + "-0", 60, false},  // its writer still runs
      {"desktop.json.sonvella-tmp." + dead + "-1", -60, false},   // changed during this run
      {"desktop.json.sonvella-tmp." + dead + "-2.bak", 3600, false},
      {"desktop.json.sonvella-tmp." + dead + "-", 3600, false},
      {"desktop.json.sonvella-tmp.x" + dead + "-0", 3600, false},
      {"desktop.json.sonvella-tmp", 3600, false},
      {"desktop.json.sonvella-swap." + dead + "-0", 3600, false},  // another writer's pattern
      {"settings.json.sonvella-tmp." + dead + "-0", 3600, false},  // another target's temporary
      {"my desktop.json.sonvella-tmp." + dead + "-0", 3600, false},
  };
  for (const auto& item : cases) write_aged(folder_ / item.name, item.age_seconds);
  // Neither a folder nor a link named like a temporary is a file this writer made.
  fs::create_directory(folder_ / ("desktop.json.sonvella-tmp." + dead + "-5"));
  fs::create_symlink(folder_ / "elsewhere", folder_ / ("desktop.json.sonvella-tmp." + dead + "-6"));

  ASSERT_TRUE(replace_file(folder_ / "desktop.json", "{}"));

  for (const auto& item : cases) EXPECT_EQ(fs::exists(folder_ / item.name), !item.removed) << item.name;
  EXPECT_TRUE(fs::is_directory(folder_ / ("desktop.json.sonvella-tmp." + dead + "-5")));
  EXPECT_TRUE(fs::is_symlink(folder_ / ("desktop.json.sonvella-tmp." + dead + "-6")));
  EXPECT_EQ(read_whole_file(folder_ / "desktop.json"), "{}");
}

TEST_F(AtomicFileTest, TemporariesOfAnotherSuffixAreThatWritersOwn) {
  const std::string dead = std::to_string(ended_process());
  write_aged(folder_ / ("app.bin.sonvella-swap." + dead + "-0"), 3600);
  write_aged(folder_ / ("app.bin.sonvella-tmp." + dead + "-0"), 3600);
  auto file = AtomicFile::open(folder_ / "app.bin", ".sonvella-swap");
  ASSERT_TRUE(file);
  EXPECT_FALSE(fs::exists(folder_ / ("app.bin.sonvella-swap." + dead + "-0")));
  EXPECT_TRUE(fs::exists(folder_ / ("app.bin.sonvella-tmp." + dead + "-0")));
}

}  // namespace
}  // namespace sonvella::platform

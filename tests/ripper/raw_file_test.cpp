// A rip's raw files come back exactly as written, whatever their length against the disk's blocks,
// on a file system that takes direct transfers and on one that may not; any other length is a short read.
#include "apps/ripper/core/raw_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace sonvella::ripper;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

class RawFilesTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const fs::path root = GetParam();
    if (!fs::is_directory(root)) GTEST_SKIP() << root << " is missing";
    folder_ = root / ("sonvella-raw-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_P(RawFilesTest, EveryLengthComesBackExactly) {
  RawFiles files;
  // Lengths around the 4 KiB block, around the pieces a direct transfer goes in, and a large one
  // that is not whole blocks; one reused buffer.
  std::vector<std::uint8_t> back(3, 0xAA);
  constexpr std::size_t piece = raw_file_piece_bytes;
  for (const std::size_t size : {std::size_t{4}, std::size_t{4092}, std::size_t{4096}, std::size_t{4100}, piece - 1,
                                 piece, piece + 1, 2 * piece + 4100, std::size_t{5 * 1024 * 1024 + 12},
                                 std::size_t{8192}}) {
    const auto path = folder_ / ("track-" + std::to_string(size) + ".raw");
    const auto bytes = pattern(size);
    ASSERT_FALSE(files.write(path, bytes)) << size;
    EXPECT_EQ(fs::file_size(path), size);
    ASSERT_FALSE(files.read(path, size, back)) << size;
    EXPECT_TRUE(back == bytes) << size;
  }
}

TEST_P(RawFilesTest, ALengthOtherThanExpectedIsAShortReadAndAnExistingNameIsRefused) {
  RawFiles files;
  const auto path = folder_ / "track-01.raw";
  ASSERT_FALSE(files.write(path, pattern(10000)));
  std::vector<std::uint8_t> back;
  for (const std::size_t expected : {std::size_t{10004}, std::size_t{9996}, std::size_t{4096}}) {
    const auto error = files.read(path, expected, back);
    ASSERT_TRUE(error) << expected;
    EXPECT_EQ(error->text(), "short read") << expected;
  }
  // A file a whole piece long, one byte off either way.
  const auto whole_piece = folder_ / "track-02.raw";
  ASSERT_FALSE(files.write(whole_piece, pattern(raw_file_piece_bytes)));
  for (const std::size_t expected : {raw_file_piece_bytes - 1, raw_file_piece_bytes + 1})
    EXPECT_TRUE(files.read(whole_piece, expected, back)) << expected;
  EXPECT_TRUE(files.write(path, pattern(8)));  // never written over, nor through a link
  EXPECT_EQ(fs::file_size(path), 10000u);
  EXPECT_TRUE(files.read(folder_ / "missing.raw", 4, back));
}

// The temporary folder as most systems have it, and a memory file system.
INSTANTIATE_TEST_SUITE_P(FileSystems, RawFilesTest, testing::Values("/var/tmp", "/dev/shm"));

}  // namespace

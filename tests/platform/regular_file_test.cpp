// Reading a file of the program's own folders: only one as the program writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/regular_file.h"

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

// Makes one file system entry per case in a folder named after the process id, then compares what
// read_own_file gives for it with the expected text, or with nullopt where the entry must be
// refused. The case of a file owned by someone else stands apart, because only root can set it up.
// The folder is cleared before and after the run.
TEST(ReadOwnFile, ReadsOnlyTheUsersOwnSingleRegularFileWithinItsBound) {
  const fs::path folder = fs::temp_directory_path() / ("sonvella-own-file-test-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "target";
  // Ten bytes, just within the bound, so the refusal of a link or second name to it can't be put
  // down to its length.
  std::ofstream(target) << "0123456789";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"the user's file", [](const fs::path& at) { std::ofstream(at) << "0123456789"; }, "0123456789"},
      {"one byte past the bound", [](const fs::path& at) { std::ofstream(at) << "0123456789!"; }, std::nullopt},
      {"a link to the user's file", [&](const fs::path& at) { fs::create_symlink(target, at); }, std::nullopt},
      {"a second name of a file", [&](const fs::path& at) { fs::create_hard_link(target, at); }, std::nullopt},
      // Its open would wait for a writer for good.
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::nullopt},
      {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, std::nullopt},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, std::nullopt},
      {"nothing", [](const fs::path&) {}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path at = folder / ("case-" + std::to_string(n++));
    c.make(at);
    // The bound is inclusive: "0123456789" has ten bytes and is read, while a further "!" makes
    // eleven and gives nullopt, not the first ten bytes.
    EXPECT_EQ(read_own_file(at, 10), c.read) << c.what;
  }
  if (::geteuid() == 0) {
    const fs::path given = folder / "given-away";
    std::ofstream(given) << "theirs";
    // "theirs" is six bytes in a regular file, so the owner is what gets it refused.
    ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_own_file(given, 10), std::nullopt) << "another user's file";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sonvella::platform

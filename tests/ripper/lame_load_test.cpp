// Loading LAME once per process: each case runs in a child process of its own, since the first
// MP3 encode of a process keeps its outcome for good.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "apps/ripper/core/mp3.h"

namespace sonvella::ripper {
namespace {

namespace fs = std::filesystem;

const Bytes second_of_silence(176400, 0);

[[noreturn]] void named_folder_fails_in_dlopen() {
  LameSearch search{fs::temp_directory_path(), std::nullopt, true};
  auto result = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  std::exit(!result && result.error().starts_with("dlopen failed (") ? 0 : 1);
}

[[noreturn]] void missing_function_fails_and_unloads() {
  LameSearch search{fs::path(SONVELLA_LAME_STUB), std::nullopt, true};
  auto result = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  bool unloaded = dlopen(SONVELLA_LAME_STUB, RTLD_NOW | RTLD_NOLOAD) == nullptr;
  std::exit(!result && result.error() == "dlsym failed (lame_get_lametag_frame)" && unloaded ? 0 : 1);
}

[[noreturn]] void missing_stays_missing_after_the_library_appears() {
  fs::path folder = fs::temp_directory_path() / ("sonvella-lame-" + std::to_string(getpid()));
  fs::create_directories(folder);
  LameSearch search{folder / "libmp3lame.so.0", folder, false};
  auto first = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  fs::copy_file(SONVELLA_LAME_REAL, folder / "libmp3lame.so.0");
  auto second = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  fs::remove_all(folder);
  const std::string missing = "The MP3 encoder (LAME) is missing";
  std::exit(!first && first.error() == missing && !second && second.error() == missing ? 0 : 1);
}

[[noreturn]] void absent_variable_file_falls_through() {
  LameSearch search{fs::path("/nonexistent/libmp3lame.so.0"), std::nullopt, true};
  auto result = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  std::exit(result && result->size() > 10 ? 0 : 1);
}

// LAME that loads but fails where it is told to: each failure has its own words.
[[noreturn]] void encoder_failure_says(const char* where, const char* expected) {
  ::setenv("SONVELLA_LAME_STUB_FAILS", where, 1);
  LameSearch search{fs::path(SONVELLA_LAME_FAILING), std::nullopt, true};
  auto result = encode_mp3(second_of_silence, Mp3Quality::cbr192, {}, std::nullopt, &search);
  std::exit(!result && result.error() == expected ? 0 : 1);
}

// The child must start afresh: forked from a program whose earlier tests encoded MP3 already, it
// would inherit their outcome. The "threadsafe" style runs it as a new process of this program.
class LameLoad : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LameLoad, NamedFolderFailsInDlopen) { EXPECT_EXIT(named_folder_fails_in_dlopen(), testing::ExitedWithCode(0), ""); }
TEST_F(LameLoad, MissingFunctionFailsAndUnloads) { EXPECT_EXIT(missing_function_fails_and_unloads(), testing::ExitedWithCode(0), ""); }
TEST_F(LameLoad, MissingStaysMissingAfterTheLibraryAppears) { EXPECT_EXIT(missing_stays_missing_after_the_library_appears(), testing::ExitedWithCode(0), ""); }
TEST_F(LameLoad, FileNamedByVariableThatDoesNotExistFallsThrough) { EXPECT_EXIT(absent_variable_file_falls_through(), testing::ExitedWithCode(0), ""); }
TEST_F(LameLoad, EachEncoderFailureHasItsOwnWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"start", "The MP3 encoder didn't start"},
      {"settings", "The MP3 encoder refused its settings"},
      {"encoding", "MP3 encoding failed (-3)"},
  };
  for (const auto& [where, expected] : cases)
    EXPECT_EXIT(encoder_failure_says(where, expected), testing::ExitedWithCode(0), "") << where;
}

}  // namespace
}  // namespace sonvella::ripper

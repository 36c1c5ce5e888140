// The program's sentences for file failures the user can mend, also when only the system's text of
// the failure was passed up.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "common/file_failure.h"

namespace sonvella {
namespace {

// Each error number goes in twice, as the number and as the text strerror gives for it, and both
// calls must agree. EIO covers the failures with no sentence of their own: the result is then
// empty.
TEST(FileFailure, FullReadOnlyAndDeniedAreSaidPlainlyAndOthersKeepTheirText) {
  const std::string action = "Couldn't change the tags of 01.flac";
  struct Case {
    int error;
    // Null means that no sentence is expected.
    const char* sentence;
  };
  const Case cases[] = {
      {ENOSPC, "Couldn't change the tags of 01.flac: the disk is full. Free some space on it and try again."},
      {EDQUOT, "Couldn't change the tags of 01.flac: the disk is full. Free some space on it and try again."},
      {EROFS, "Couldn't change the tags of 01.flac: /m/A is on a disk that can only be read. Make it writable and try "
              "again."},
      {EACCES, "Couldn't change the tags of 01.flac: you don't have permission to change /m/A. Make the folder "
               "writable and try again."},
      {EIO, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto by_number = mendable_file_failure(c.error, action, "/m/A");
    const auto by_text = mendable_file_failure(std::string_view(std::strerror(c.error)), action, "/m/A");
    EXPECT_EQ(by_number, by_text);
    // An empty result never equals a sentence, so this also checks that there is one. The null
    // case needs its own branch, since a null pointer can't be compared as text.
    if (c.sentence) EXPECT_EQ(by_number, c.sentence);
    else EXPECT_FALSE(by_number);
  }
}

}  // namespace
}  // namespace sonvella

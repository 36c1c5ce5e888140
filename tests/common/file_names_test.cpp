// The one sanitizer of names made from music metadata.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/file_names.h"

namespace sonvella {
namespace {

TEST(SanitizeFileName, MapsTrimsAndNamesDevices) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Unknown"},
      {"...", "Unknown"},
      {" \t\n", "Unknown"},
      {"AC/DC", "AC-DC"},
      {"What?", "What-"},
      {"Rock\u2019n\u2019Roll", "Rock'n'Roll"},
      {"Wait\u2026", "Wait"},
      {"a \t\n b", "a b"},
      {"Side A \u2013 Part 1", "Side A - Part 1"},
      {"a\u00a0\u00a0b", "a b"},
      {"\u2015\u201a\u2033", "\u2015\u201a\u2033"},
      {"CON", "CON_"},
      {"com1.mp3", "com1.mp3_"},
      {"Aux. Input", "Aux. Input_"},
      {"COM10", "COM10"},
      {"lpt0", "lpt0"},
      {". x .", "x"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_file_name(input), expected) << input;
}

TEST(SanitizeFileName, CutsAtOneHundredCharactersAndAtTheByteBudget) {
  EXPECT_EQ(sanitize_file_name(std::string(150, 'a')), std::string(100, 'a'));
  EXPECT_EQ(sanitize_file_name(std::string(99, 'a') + " bbb"), std::string(99, 'a'));
  EXPECT_EQ(sanitize_file_name(std::string(99, 'a') + ".bbb"), std::string(99, 'a') + ".");

  // 100 three-byte characters would be 300 bytes: the cut keeps whole characters within the budget.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u00e9\u20ac";
  const std::string cut = sanitize_file_name(wide);
  EXPECT_LE(cut.size(), max_sanitized_name_bytes);
  EXPECT_EQ(cut.size(), 200u);  // 40 pairs of é (2 bytes) and € (3 bytes)
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "\u00e9";
  EXPECT_EQ(sanitize_file_name(two_byte), two_byte);  // exactly 200 bytes: whole
}

}  // namespace
}  // namespace sonvella

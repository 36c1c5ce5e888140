// The JSON float writer: shortest round-trip digits, ".0" on whole values, where exponent
// notation starts and how it looks, and null for what JSON can't hold.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/json_float.h"

namespace sonvella {
namespace {

TEST(JsonFloat, WritesTheFormsOfTheProgramsJson) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"},         {11.5, "11.5"},       {180.0, "180.0"},      {0.0, "0.0"},
      {-0.0, "-0.0"},         {-30.25, "-30.25"},   {0.1, "0.1"},          {1e-5, "0.00001"},
      {9.5e-6, "9.5e-6"},     {1.5e-7, "1.5e-7"},   {1e16, "1e16"},        {9999999999999998.0, "9999999999999998.0"},
      {1.25e16, "1.25e16"},   {1e15, "1000000000000000.0"}, {-1e300, "-1e300"}, {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"}, {245.36, "245.36"}, {100.0, "100.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_float(value), text) << text;
  EXPECT_EQ(json_float(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json_float(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_float(-std::numeric_limits<double>::infinity()), "null");
  // A 32-bit float keeps its own shortest digits, not those of the double it widens to.
  EXPECT_EQ(json_float(0.1f), "0.1");
  EXPECT_EQ(json_float(12.0f), "12.0");
  EXPECT_EQ(json_float(3.4028235e38f), "3.4028235e38");
}

TEST(JsonFloat, EveryValueReadsBackUnchanged) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = json_float(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
    EXPECT_EQ(back, value) << text;
  }
}

}  // namespace
}  // namespace sonvella

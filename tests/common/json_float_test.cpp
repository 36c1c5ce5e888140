// The JSON float writer: shortest round-trip digits, ".0" on whole values, where exponent
// notation starts and how it looks, and null for what JSON can't hold. The integer reader of
// outside JSON: what it takes and what it refuses for each width.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/json_float.h"
#include "common/json_integer.h"

namespace sonvella {
namespace {

// Each text as the parser reads it, through each width: the number when it is whole and fits,
// "-" when refused (fractions, exponent forms, numbers beyond 64 bits, other kinds).
TEST(JsonInteger, TakesWholeNumbersInRangeAndRefusesTheRest) {
  const std::string huge(127, '9');
  const struct {
    std::string text;
    const char *u8, *i32, *i64, *u64;
  } cases[] = {
      {"0", "0", "0", "0", "0"},
      {"255", "255", "255", "255", "255"},
      {"256", "-", "256", "256", "256"},
      {"-1", "-", "-1", "-1", "-"},
      {"2147483647", "-", "2147483647", "2147483647", "2147483647"},
      {"-2147483648", "-", "-2147483648", "-2147483648", "-"},
      {"-2147483649", "-", "-", "-2147483649", "-"},
      {"9223372036854775807", "-", "-", "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "-", "-", "-", "9223372036854775808"},
      {"-9223372036854775808", "-", "-", "-9223372036854775808", "-"},
      {"18446744073709551615", "-", "-", "-", "18446744073709551615"},
      {"18446744073709551616", "-", "-", "-", "-"},
      {huge, "-", "-", "-", "-"},
      {"-" + huge, "-", "-", "-", "-"},
      {"3.0", "-", "-", "-", "-"},
      {"2.5", "-", "-", "-", "-"},
      {"1e2", "-", "-", "-", "-"},
      {"\"7\"", "-", "-", "-", "-"},
      {"true", "-", "-", "-", "-"},
      {"null", "-", "-", "-", "-"},
      {"[1]", "-", "-", "-", "-"},
  };
  const auto shown = [](const auto& number) { return number ? std::to_string(+*number) : std::string("-"); };
  for (const auto& c : cases) {
    const auto value = nlohmann::json::parse(c.text);
    EXPECT_EQ(shown(json_integer<std::uint8_t>(value)), c.u8) << c.text;
    EXPECT_EQ(shown(json_integer<std::int32_t>(value)), c.i32) << c.text;
    EXPECT_EQ(shown(json_integer<std::int64_t>(value)), c.i64) << c.text;
    EXPECT_EQ(shown(json_integer<std::uint64_t>(value)), c.u64) << c.text;
  }

  // A member: the fallback when missing, the number when good, an error naming it when bad.
  const auto record = nlohmann::json::parse(R"({"count": 4, "sectors": )" + huge + R"(, "year": 1.5})");
  EXPECT_EQ(json_integer_member<int>(record, "missing", -1), -1);
  EXPECT_EQ(json_integer_member<int>(record, "count", -1), 4);
  for (const char* bad : {"sectors", "year"}) {
    try {
      (void)json_integer_member<std::int64_t>(record, bad, 0);
      ADD_FAILURE() << bad << " was taken";
    } catch (const nlohmann::json::type_error& error) {
      EXPECT_NE(std::string(error.what()).find(std::string(bad) + " isn't a whole number in range"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_THROW((void)json_integer_member<int>(nlohmann::json::array(), "count", 0), nlohmann::json::type_error);
}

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

// Base64 encoding: the standard vectors, padding, and the two symbols past the letters and digits.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "common/base64.h"

namespace sonvella {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encode_base64(bytes), text) << bytes;
}

}  // namespace
}  // namespace sonvella

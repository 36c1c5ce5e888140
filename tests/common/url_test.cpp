// Percent-encoding: what stays, what each caller's symbols add, and bytes past ASCII.
#include <gtest/gtest.h>

#include <string_view>

#include "common/url.h"

namespace sonvella {
namespace {

TEST(PercentEncode, KeepsLettersDigitsAndTheNamedSymbolsOnly) {
  struct Case {
    std::string_view text, kept, encoded;
  };
  constexpr Case cases[] = {
      {"", "-._~", ""},
      {"AZaz09", "", "AZaz09"},
      {"a-b.c_d~e", "-._~", "a-b.c_d~e"},
      {"..", "-_~", "%2E%2E"},
      {"a/b?c#d e%", "-._~", "a%2Fb%3Fc%23d%20e%25"},
      {"it's (x)*!", "-_.!~*'()", "it's%20(x)*!"},
      {"\xc3\xa9\x7f", "-._~", "%C3%A9%7F"},
  };
  for (const auto& [text, kept, encoded] : cases) EXPECT_EQ(percent_encode(text, kept), encoded) << text;
}

}  // namespace
}  // namespace sonvella

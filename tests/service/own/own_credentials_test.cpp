// The own server's request credentials: the target path and query against a table a browser's URL
// parser made (tests/service/own/make_target_url_table.mjs), the salt and Jellyfin's authorization value.
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/service/own/own_credentials.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella::test {
namespace {

// Pins the exact text of the credentials sent to own servers, since a server rejects a request
// whose path, token or header is spelled even slightly differently. Expected URLs come from a JSON
// table read at run time, while the salt and header tests carry their expectations inline. The
// tests share no state and can run in any order.
TEST(OwnTargetUrl, MatchesTheBrowsersParseOfEveryCase) {
  std::ifstream file(std::string(SONVELLA_SOURCE_DIR) + "/tests/service/own/target_url_table.json");
  const auto table = nlohmann::json::parse(file);
  const std::string user = table.at("user"), secret = table.at("secret"), salt = table.at("salt");
  // Without a minimum, a table with few or no cases would let the loop below pass while checking
  // almost nothing.
  ASSERT_GT(table.at("cases").size(), 40u);
  for (const auto& row : table.at("cases")) {
    const auto kind = row.at("kind") == "subsonic" ? OwnServerKind::subsonic : OwnServerKind::jellyfin;
    EXPECT_EQ(own_target_url(kind, row.at("input").get<std::string>(), user, secret, salt), row.at("expected").get<std::string>())
        << row.at("kind") << " " << row.at("input");
  }
}

TEST(OwnTargetUrl, SubsonicTokenIsMd5OfPasswordAndSalt) {
  // md5("sesame" + "c19b2d") as the Subsonic API documents it.
  EXPECT_EQ(own_target_url(OwnServerKind::subsonic, "/own/rest/ping.view", "joe", "sesame", "c19b2d"),
            "/rest/ping.view?u=joe&t=26719a1196d2a940705a59634eb18eab&s=c19b2d");
}

TEST(RandomSalt, SixteenLowerHexDigitsEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string salt = random_salt();
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos) << salt;
    seen.insert(salt);
  }
  // The set drops duplicates, so 20 entries mean that no salt came twice.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(MediaServerAuthHeader, FourFieldsWithoutTokenFiveWithAndValuesEscaped) {
  // Fixes the device name: "ü" is the UTF-8 bytes C3 BC, hence "%C3%BC", and the space becomes
  // "%20".
  ScopedEnv name("COMPUTERNAME", "Bücher PC");
  EXPECT_EQ(media_server_auth_header("sonvella-01", std::nullopt),
            R"(MediaBrowser Client="Sonvella", Device="B%C3%BCcher%20PC", DeviceId="sonvella-01", Version="0.4.74")");
  // An empty token counts as no token, so no Token field appears.
  EXPECT_EQ(media_server_auth_header("d", ""),
            R"(MediaBrowser Client="Sonvella", Device="B%C3%BCcher%20PC", DeviceId="d", Version="0.4.74")");
  // Quotes, commas and equals signs are the header's own syntax, so inside a value they must be
  // escaped.
  EXPECT_EQ(media_server_auth_header("d\"x", "t,k=n"),
            R"(MediaBrowser Client="Sonvella", Device="B%C3%BCcher%20PC", DeviceId="d%22x", Version="0.4.74", Token="t%2Ck%3Dn")");
}

}  // namespace
}  // namespace sonvella::test

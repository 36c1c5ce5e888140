// desktop.json, the service address in effect, set_server and desktop_info, and the audio-output pair.
#include <gtest/gtest.h>

#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/shell/settings.h"
#include "platform/secret_store.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {
namespace {

using test::TestApp;

// Checks which service address is in effect, how it is normalised and stored in desktop.json, and
// when it may be changed. The tests write settings, the desktop file, the environment or a secret,
// then call the functions directly or run the commands the page uses. What counts as signed in
// depends on two stores together: the account in the settings and its token under the same address
// in the secret store. The audio-output test at the end needs none of this and builds its own app.
class ServiceAddress : public testing::Test {
 protected:
  // Clears the variable for each test, as it outranks the account and the file: a value set on the
  // developer's machine would decide the results.
  test::ScopedEnv no_server_{"SONVELLA_SERVER", nullptr};
  TestApp app_;
  // Passed straight to set_server, so a test can add a token at a chosen moment and so turn a
  // stored account into a signed-in one.
  std::unique_ptr<platform::SecretStore> secrets_ = platform::make_memory_secret_store();

  // Stores the account alone, without a token; that takes a separate write to the secret store.
  void store_account(const std::string& server) {
    ASSERT_TRUE(update_settings(*app_.app, [&](Settings& s) { s.account = AccountInfo{server, "e@x", "ann", true}; }));
  }
};

TEST_F(ServiceAddress, DesktopFileReadsStrictlyAndWritesEveryOwnMember) {
  struct Case {
    const char* name;
    std::string text;
    DesktopSettings expected;
  };
  const OwnServer navidrome{OwnServerKind::subsonic, "https://music.home", "ann", "", ""};
  // Reading is all or nothing: an unknown kind or a missing username discards the valid server
  // beside it too. Unknown members are skipped and absent ids become empty strings, but a known
  // member given twice, a byte-order mark or text after the object spoils the file.
  const std::vector<Case> cases = {
      {"own without ids", R"({"server":"https://a.b","own":{"kind":"subsonic","server":"https://music.home","username":"ann"}})",
       {"https://a.b", navidrome}},
      {"extra members", R"({"server":null,"theme":"dark","own":{"kind":"jellyfin","server":"s","username":"u","userId":"1","deviceId":"2","x":1}})",
       {std::nullopt, OwnServer{OwnServerKind::jellyfin, "s", "u", "1", "2"}}},
      {"unknown kind discards the server too", R"({"server":"https://a.b","own":{"kind":"emby","server":"s","username":"u"}})", {}},
      {"own without username", R"({"server":"https://a.b","own":{"kind":"subsonic","server":"s"}})", {}},
      {"own member twice", R"({"own":{"kind":"subsonic","server":"s","username":"u","username":"v"}})", {}},
      {"server twice", R"({"server":"https://a","server":"https://b"})", {}},
      {"text after the object", R"({"server":"https://a.b"} x)", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"server\":\"https://a.b\"}", {}},
      {"not an object", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.write_data_file("desktop.json", c.text);
    // Each round overwrites the same file and reads it at once, so an answer remembered from an
    // earlier row would fail here.
    EXPECT_EQ(read_desktop_settings(*app_.app), c.expected);
  }

  // Absent values are written out too, a missing server as null and empty ids as "". The exact
  // text fixes the member order, the two-space indent and the lack of a final newline.
  ASSERT_TRUE(write_desktop_settings(*app_.app, {std::nullopt, navidrome}));
  EXPECT_EQ(app_.read_data_file("desktop.json"),
            "{\n  \"server\": null,\n  \"own\": {\n    \"kind\": \"subsonic\",\n    \"server\": \"https://music.home\",\n"
            "    \"username\": \"ann\",\n    \"userId\": \"\",\n    \"deviceId\": \"\"\n  }\n}");
  EXPECT_EQ(write_own_server(navidrome).dump(),
            R"({"kind":"subsonic","server":"https://music.home","username":"ann","userId":"","deviceId":""})");
}

TEST_F(ServiceAddress, MissingOrUnreadableDesktopFile) {
  EXPECT_EQ(read_desktop_settings(*app_.app), DesktopSettings{});
  app_.write_data_file("desktop.json", "{not json");
  // Changing one setting reads the file first. Unreadable content counts as defaults, so the write
  // succeeds and replaces it with a valid file.
  ASSERT_TRUE(set_own_server(*app_.app, std::nullopt));
  EXPECT_EQ(app_.read_data_file("desktop.json"), "{\n  \"server\": null,\n  \"own\": null\n}");
}

TEST_F(ServiceAddress, AddressInEffectFollowsEnvironmentThenAccountThenDesktopFile) {
  // With no variable, account or file, the built-in address applies. Each step below adds a source
  // that outranks the one before.
  EXPECT_EQ(server_base_url(*app_.app), "https://kestle.sonvella.com");
  ASSERT_TRUE(write_desktop_settings(*app_.app, {"https://desk.example/", std::nullopt}));
  EXPECT_EQ(server_base_url(*app_.app), "https://desk.example");
  store_account("acct.example//");  // its token need not be in the store
  EXPECT_EQ(server_base_url(*app_.app), "https://acct.example");
  {
    // Only blanks count as not set, so the account still decides.
    test::ScopedEnv blank("SONVELLA_SERVER", " \t");
    EXPECT_EQ(server_base_url(*app_.app), "https://acct.example");
  }
  test::ScopedEnv env("SONVELLA_SERVER", " http://env.example/ ");
  EXPECT_EQ(server_base_url(*app_.app), "http://env.example");
}

TEST_F(ServiceAddress, SetServerStoresOnlyAnotherNormalisedAddress) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
    std::string answer;
  };
  // The built-in address is stored as null, however it was typed: "  kestle.sonvella.com//  " is
  // trimmed, given its scheme and stripped of slashes before it is compared.
  const std::vector<Case> cases = {
      {"my.server.example/", "https://my.server.example", "https://my.server.example"},
      {"http://lan.box:8080//", "http://lan.box:8080", "http://lan.box:8080"},
      {"  kestle.sonvella.com//  ", std::nullopt, "https://kestle.sonvella.com"},
      {"https://kestle.sonvella.com", std::nullopt, "https://kestle.sonvella.com"},
      {std::nullopt, std::nullopt, "https://kestle.sonvella.com"},
  };
  // The rows share one file. The third therefore also shows that naming the built-in address
  // clears the one stored by the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("none"));
    auto answer = set_server(*app_.app, *secrets_, c.given);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(read_desktop_settings(*app_.app).server, c.stored);
  }
}

TEST_F(ServiceAddress, SetServerWhileSignedInChangesNothing) {
  ASSERT_TRUE(set_server(*app_.app, *secrets_, std::string("https://mine.example")));
  const std::string before = app_.read_data_file("desktop.json");
  store_account("https://kestle.sonvella.com");
  // An account without its token is not signed in: the address may change, the account's wins.
  auto answer = set_server(*app_.app, *secrets_, std::string("https://other.example"));
  ASSERT_TRUE(answer);
  // The answer is the address in effect, the account's, and not the one just stored.
  EXPECT_EQ(*answer, "https://kestle.sonvella.com");
  // Puts the file back to the text held in `before`, which the last check compares with.
  ASSERT_TRUE(set_server(*app_.app, *secrets_, std::string("https://mine.example")));

  // The token filed under the account's address is what makes it signed in; from here on the
  // address is locked.
  ASSERT_TRUE(secrets_->write("https://kestle.sonvella.com", "token"));
  // Refused even though it is the address already in effect: the sign-in is what counts, not
  // whether anything would change.
  auto refused = set_server(*app_.app, *secrets_, std::string("https://kestle.sonvella.com"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign out first");
  EXPECT_EQ(app_.read_data_file("desktop.json"), before);
}

TEST_F(ServiceAddress, DesktopInfoAnswersTheAddressInEffect) {
  auto info = test::run_command(*app_.app, "desktop_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(test::answer_of(info).dump(),
            R"({"server":"https://kestle.sonvella.com","ownServer":false,"signedIn":false,"own":null,)"
            R"("version":"0.4.74","platform":"linux"})");
  // An own server whose secret isn't available is not in use.
  app_.write_data_file("desktop.json", R"({"server":null,"own":{"kind":"subsonic","server":"s","username":"u"}})");
  // Given without a scheme, to show that the variable is normalised like the other sources.
  test::ScopedEnv env("SONVELLA_SERVER", "staging.example");
  info = test::run_command(*app_.app, "desktop_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(test::answer_of(info)["server"], "https://staging.example");
  // True although "own" is null, so the two members don't stand for the same thing: here the
  // address is another than the built-in one, while the own server lacks its secret.
  EXPECT_EQ(test::answer_of(info)["ownServer"], true);
  EXPECT_TRUE(test::answer_of(info)["own"].is_null());
}

TEST_F(ServiceAddress, SetServerCommandReadsItsArgument) {
  auto answer = test::run_command(*app_.app, "set_server", {{"server", "box.example/"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(test::answer_of(answer), "https://box.example");
  // Leaving the argument out means no address and returns to the built-in one, whereas a value of
  // the wrong type is an error.
  answer = test::run_command(*app_.app, "set_server");
  ASSERT_TRUE(answer);
  EXPECT_EQ(test::answer_of(answer), "https://kestle.sonvella.com");
  auto refused = test::run_command(*app_.app, "set_server", {{"server", 5}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `server` for command `set_server`: invalid type: integer `5`, expected a string");

  // desktop.json can't be written (a folder took its name): the system's words.
  std::filesystem::remove(app_.data() / "desktop.json");
  std::filesystem::create_directories(app_.data() / "desktop.json");
  refused = test::run_command(*app_.app, "set_server", {{"server", "other.example"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory");
}

TEST(AudioOutputs, NothingToChooseFrom) {
  TestApp app;
  auto list = test::run_command(*app.app, "audio_outputs");
  ASSERT_TRUE(list);
  EXPECT_EQ(test::answer_of(list).dump(), "[]");
  // An id that reads as an unsigned 32-bit number gets past the argument check and is refused by
  // the command itself. A negative, a fractional or a missing id is stopped earlier, each with its
  // own text.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"id", 3}}, "Not on this computer"},
      {{{"id", -1}}, "invalid args `id` for command `audio_output_set`: invalid value: integer `-1`, expected u32"},
      {{{"id", 1.5}}, "invalid args `id` for command `audio_output_set`: invalid type: floating point `1.5`, expected u32"},
      {nlohmann::json::object(), "command audio_output_set missing required key id"},
  };
  for (const auto& [arguments, text] : cases) {
    auto result = test::run_command(*app.app, "audio_output_set", arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
  }
}

}  // namespace
}  // namespace sonvella

// Device sign-in against the fake service, the stored sign-in and the session cache.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/shell/settings.h"
#include "common/strict_json.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("SONVELLA_SERVER"); }
  LocalReply sign_in(std::string login = "ada", std::string password = "correct horse") {
    return device_sign_in(*service.app, fake.base(), login, password);
  }
  json device_request() {
    for (const auto& entry : fake.log())
      if (entry["path"] == "/api/auth/device") return json::parse(entry["body"].get<std::string>());
    return nullptr;
  }
  FakeKestle fake;
  ServiceApp service;
};

TEST_F(SessionTest, SignInKeepsTheTokenInTheCredentialStoreAndTheAccountWithoutIt) {
  const LocalReply reply = sign_in();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["user"]["username"], "ada");
  const std::string token = fake.tokens().at(0).at("token");

  EXPECT_EQ(service.secret(fake.base()), token);
  const auto account = load_settings(*service.app).account;
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, (AccountInfo{fake.base(), "ada@example.com", "ada", true}));
  for (const auto& folder : {service.app->folders().data, service.app->folders().config, service.app->folders().cache})
    EXPECT_TRUE(files_containing(folder, token).empty()) << folder;

  const auto session = load_session(*service.app);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, token);
  // The password went to the service once and was kept nowhere.
  EXPECT_TRUE(files_containing(service.root.path(), "correct horse").empty());
}

TEST_F(SessionTest, OnlyAKeptSignInRunsTheAfterSignInHook) {
  int runs = 0;
  set_after_sign_in([&runs] { ++runs; });
  EXPECT_NE(sign_in("ada", "wrong").status, 200);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(sign_in().status, 200);
  EXPECT_EQ(runs, 1);
  set_after_sign_in(nullptr);
}

TEST_F(SessionTest, TheSignInRequestIsCompactWithSortedKeys) {
  ScopedEnv name("COMPUTERNAME", std::string(70, 'n').c_str());
  ASSERT_EQ(sign_in("ada@example.com").status, 200);
  const json body = device_request();
  EXPECT_EQ(body.dump(), R"({"appVersion":"0.4.74","deviceName":")" + std::string(64, 'n') +
                             R"(","login":"ada@example.com","password":"correct horse","platform":"linux"})");
}

TEST_F(SessionTest, DeviceNameFallsBackToTheHostName) {
  ScopedEnv name("COMPUTERNAME", nullptr);
  const std::string device = computer_name();
  EXPECT_FALSE(device.empty());
  EXPECT_LE(decode_utf8_lossy(device).size(), 64u);
  ScopedEnv empty("COMPUTERNAME", "");
  EXPECT_EQ(computer_name(), "");
}

TEST_F(SessionTest, SignInOutcomes) {
  struct Case {
    const char* name;
    json fault;  // on /api/auth/device or /api/me
    std::uint16_t status;
    const char* code;  // of the error reply; "" for none
    bool stored;
  };
  const Case cases[] = {
      {"201 is a success", {{"path", "/api/auth/device"}, {"actions", {{{"asStatus", 201}}}}}, 200, "", true},
      {"refusal relayed", {{"path", "/api/auth/device"}, {"actions", {{{"status", 401}, {"body", R"({"error":"No"})"}}}}},
       401, "", false},
      {"no user", {{"path", "/api/auth/device"}, {"actions", {{{"status", 200}, {"body", R"({"token":"t"})"}}}}}, 502,
       "bad_answer", false},
      {"trailing text", {{"path", "/api/auth/device"}, {"actions", {{{"status", 200}, {"body", R"({"token":"t","user":{"email":"e","username":"u"}} x)"}}}}},
       502, "bad_answer", false},
      {"broken off", {{"path", "/api/auth/device"}, {"actions", {{{"truncate", true}}}}}, 502, "offline", false},
      {"me fails", {{"path", "/api/me"}, {"actions", {{{"status", 500}}}}}, 502, "bad_answer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceApp fresh;
    fake.fault(c.fault);
    const LocalReply reply = device_sign_in(*fresh.app, fake.base(), "ada", "correct horse");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (*c.code) {
      EXPECT_EQ(json::parse(reply.body)["code"], c.code);
    }
    EXPECT_EQ(load_session(*fresh.app).has_value(), c.stored);
    EXPECT_EQ(load_settings(*fresh.app).account.has_value(), c.stored);
  }
  // The refusal reaches the page in the service's own words.
  fake.fault({{"path", "/api/auth/device"}, {"actions", {{{"status", 401}, {"body", R"({"error":"No"})"}}}}});
  EXPECT_EQ(sign_in().body, R"({"error":"No"})");
  EXPECT_EQ(json::parse(sign_in("ada", "wrong").body)["error"], "Wrong email or password");
}

TEST_F(SessionTest, AnAnswerWithoutKestleMeansNoKestle) {
  fake.fault({{"path", "/api/auth/device"},
              {"actions", {{{"status", 200}, {"body", R"({"token":"tok","user":{"email":"e@x","username":"u"}})"}}}}});
  fake.fault({{"path", "/api/me"}, {"actions", {{{"status", 200}, {"body", R"({"id":"me"})"}}}}});
  ASSERT_EQ(sign_in().status, 200);
  EXPECT_FALSE(load_settings(*service.app).account->kestle);
}

TEST_F(SessionTest, AKeyringThatCantBeUsedIsAKeychainError) {
  auto broken = platform::make_memory_secret_store(false);
  use_credential_store(*service.app, *broken);
  const LocalReply reply = sign_in();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(json::parse(reply.body)["code"], "keychain");
  EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with("Couldn't keep the sign-in: "));
  EXPECT_FALSE(load_settings(*service.app).account);
}

TEST_F(SessionTest, ASessionIsOnlyHandedOutForTheServiceAddressInEffect) {
  ASSERT_EQ(sign_in().status, 200);
  {
    ScopedEnv elsewhere("SONVELLA_SERVER", "other.example:8443");
    EXPECT_FALSE(load_session(*service.app));
  }
  ScopedEnv same("SONVELLA_SERVER", (" " + fake.base() + "//").c_str());
  EXPECT_TRUE(load_session(*service.app));
}

TEST_F(SessionTest, SignOutHoldsUntilTheNextRunEvenIfTheFileIsRestored) {
  ASSERT_EQ(sign_in().status, 200);
  const std::string settings = service.read_data_file("settings.json");
  sign_out_session(*service.app);
  EXPECT_FALSE(service.secret(fake.base()));
  EXPECT_FALSE(load_settings(*service.app).account);
  service.write_data_file("settings.json", settings);
  EXPECT_FALSE(load_session(*service.app));
}

TEST_F(SessionTest, AnAccountWithoutItsTokenStartsSignedOutAndStays) {
  Settings settings;
  settings.account = AccountInfo{fake.base(), "ada@example.com", "ada", true};
  ASSERT_TRUE(write_settings(*service.app, settings));
  EXPECT_FALSE(load_session(*service.app));
  EXPECT_TRUE(load_settings(*service.app).account);
  // And with its token, a new run is signed in from the first call.
  ServiceApp next_run;
  ASSERT_TRUE(write_settings(*next_run.app, settings));
  ASSERT_TRUE(next_run.secrets->write(fake.base(), "stored-token"));
  EXPECT_EQ(load_session(*next_run.app)->token, "stored-token");
}

// Counts the reads of the credential store it wraps.
class CountingStore final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override {
    ++reads;
    return inner->read(entry);
  }
  std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
    return inner->write(entry, secret);
  }
  std::expected<void, std::string> remove(std::string_view entry) override { return inner->remove(entry); }
  std::unique_ptr<platform::SecretStore> inner = platform::make_memory_secret_store();
  std::atomic<int> reads{0};
};

TEST_F(SessionTest, TheStoredSignInIsReadOnceHoweverManyRequestsAskAtOnce) {
  CountingStore store;
  use_credential_store(*service.app, store);
  Settings settings;
  settings.account = AccountInfo{fake.base(), "ada@example.com", "ada", true};
  ASSERT_TRUE(write_settings(*service.app, settings));
  ASSERT_TRUE(store.inner->write(fake.base(), "stored-token"));
  std::atomic<int> signed_in{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 16; ++i)
    requests.emplace_back([&] { signed_in += load_session(*service.app).has_value(); });
  for (auto& request : requests) request.join();
  EXPECT_EQ(signed_in, 16);
  EXPECT_EQ(store.reads, 1);
}

// A keyring that can be read but takes nothing new (locked meanwhile).
class KeyringLockedForWrites final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override {
    return inner->read(entry);
  }
  std::expected<void, std::string> write(std::string_view, std::string_view) override {
    return std::unexpected(std::string("the keyring is locked"));
  }
  std::expected<void, std::string> remove(std::string_view entry) override { return inner->remove(entry); }
  std::unique_ptr<platform::SecretStore> inner = platform::make_memory_secret_store();
};

TEST_F(SessionTest, TheRippersAccountCheckFailsOnlyWhenItsFreshAnswerCantBeKept) {
  ASSERT_EQ(sign_in().status, 200);
  KeyringLockedForWrites locked;
  ASSERT_TRUE(locked.inner->write(fake.base(), service.secret(fake.base()).value()));
  use_credential_store(*service.app, locked);
  const std::string settings = service.read_data_file("settings.json");

  // The service can't be asked: the stored account, unchanged.
  fake.fault({{"path", "/api/me"}, {"actions", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}})}});
  auto account = run_command(*service.app, "account");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(answer_of(account)["username"], "ada");

  // It answers, but the refreshed sign-in can't be stored: the keyring's words, and the stored
  // account stays as it was.
  fake.clear_faults();
  account = run_command(*service.app, "account");
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "the keyring is locked");
  EXPECT_EQ(service.read_data_file("settings.json"), settings);
}

TEST(AccountRecords, ReadDeviceSignin) {
  struct Case {
    const char* body;
    bool reads;
    bool kestle;
  };
  const Case cases[] = {
      {R"({"token":"t","user":{"email":"e","username":"u","kestle":true},"extra":1})", true, true},
      {R"( ["t", ["e", "u"]] )", true, false},
      {R"({"token":"t","user":{"email":"e","username":"u"}})", true, false},
      {R"({"token":"t","token":"t","user":{"email":"e","username":"u"}})", false, false},
      {R"({"token":"t","user":{"email":"e","email":"f","username":"u"}})", false, false},
      {R"({"token":"t","user":{"email":"e"}})", false, false},
      {R"({"token":"t","user":{"email":"e","username":"u","kestle":"yes"}})", false, false},
      {R"({"token":"t","user":{"email":"e","username":"u"}}{})", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_device_signin(c.body);
    EXPECT_EQ(read.has_value(), c.reads);
    if (read) {
      EXPECT_EQ(read->user.kestle, c.kestle);
    }
  }
}

TEST(AccountRecords, ReadAlbumSummary) {
  struct Case {
    const char* text;
    bool reads;
    const char* name;
    bool has_art;
  };
  const Case cases[] = {
      {R"({"id":"a","name":"N","artist":"R","hasArt":true,"year":1})", true, "N", true},
      {R"({"id":"a"})", true, "", false},
      {R"(["a","N"])", true, "N", false},
      {R"({"name":"N"})", false, "", false},
      {R"({"id":"a","id":"b"})", false, "", false},
      {R"({"id":"a","hasArt":"yes"})", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_strict_json(c.text);
    ASSERT_TRUE(parsed);
    const auto album = read_album_summary(parsed->value, nlohmann::json::json_pointer(), &*parsed);
    EXPECT_EQ(album.has_value(), c.reads);
    if (album) {
      EXPECT_EQ(album->name, c.name);
      EXPECT_EQ(album->has_art, c.has_art);
    }
  }
}

}  // namespace
}  // namespace sonvella::test

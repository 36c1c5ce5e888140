// The service request router and its account endpoints, against the fake service over loopback:
// who answers, what goes upstream, what is kept on disk, and what sign-in and sign-out leave behind.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/service/stored_answers.h"
#include "apps/desktop/shell/app_context.h"
#include "apps/desktop/shell/settings.h"
#include "tests/service/fake_kestle.h"
#include "tests/service/router_requests.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// Sends page requests into the real router and checks both ends: the reply the page gets, and what
// the fake service logged, what lies on disk and what the secret store holds. The fake has to be
// running before its address goes into SONVELLA_SERVER, and that before the app is built, so the
// order of the fixture's members matters. A test usually signs in through the router, clears the
// fake's log, routes one or more requests and then counts or inspects the logged ones. Faults
// queued on the fake stand for errors, dropped connections and late answers. A derived fixture
// adds offline copies of two tracks for the range tests.
class RouterTest : public ::testing::Test {
 protected:
  // Runs the router on the calling thread and returns when the reply is complete. The path may
  // carry a query, which is split off before routing, so tests write addresses as the page does.
  LocalReply route(std::string method, std::string path, HeaderList headers = {}, std::string body = {}) {
    return proxy_route(*service.app, make_request(std::move(method), std::move(path), std::move(headers), std::move(body)));
  }
  // Hands back the reply unchecked, so that tests of refused sign-ins can use it too.
  LocalReply sign_in(const std::string& body = fake_account_sign_in) {
    return route("POST", "/api/auth/signin", {{"Content-Type", "application/json"}}, body);
  }
  // For tests that start from a signed-in device. The reset empties the request log, so later
  // counts and "nothing was sent" checks leave out the sign-in itself; the fake's token list
  // outlives it, and tests read their token from there.
  void signed_in() {
    const LocalReply reply = sign_in();
    ASSERT_EQ(reply.status, 200) << reply.body;
    fake.reset();
  }
  // The logged requests to `path`.
  std::vector<json> requests_to(std::string_view path) {
    // Compares the whole path without its query, which the log keeps under "query".
    // "/api/auth/signin" and "/api/auth/signin/" therefore count as different paths.
    std::vector<json> found;
    for (auto& entry : fake.log())
      if (entry["path"] == path) found.push_back(entry);
    return found;
  }
  // A JSON object without a "code" gives an empty string, so the comparison fails plainly; a body
  // that isn't JSON throws and fails the test.
  std::string error_code(const LocalReply& reply) { return json::parse(reply.body).value("code", ""); }

  // Declared first because the next member needs its address, and so destroyed last, after the app
  // that talks to it.
  FakeKestle fake;
  // Must stand before the app, so that the app finds the fake's address in the environment from
  // its start.
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  ServiceApp service;
};

TEST_F(RouterTest, SignInThroughThePageKeepsTheTokenOutOfEveryFile) {
  const LocalReply reply = sign_in();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(header_of(reply, "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(reply.body)["user"]["email"], "ada@example.com");
  // Taken from the fake's own list of issued tokens, since the page's reply isn't where a test
  // should find it. The secret store must hold the same value, filed under the service's address.
  const std::string token = fake.tokens().at(0).at("token");
  EXPECT_EQ(service.secret(fake.base()), token);
  EXPECT_EQ(load_settings(*service.app).account->username, "ada");

  // Without a stored answer the search below could pass merely because little had been written
  // yet.
  ASSERT_EQ(route("GET", "/api/library/albums").status, 200);  // something stored on disk too
  // Settings, offline data and cached answers live in different folders, so all three are searched
  // for the token's plain text.
  for (const auto& folder : {service.app->folders().data, service.app->folders().config, service.app->folders().cache})
    EXPECT_TRUE(files_containing(folder, token).empty()) << folder;
}

TEST_F(RouterTest, ForwardedRequestsCarryTheDeviceTokenAndOnlyAllowedHeaders) {
  signed_in();
  const std::string token = fake.tokens().at(0).at("token");
  // The page sends a cookie, an authorization, an origin and a user agent of its own, which must
  // not reach the service, and an upper-case ACCEPT, which must: the names are matched without
  // regard to case.
  const LocalReply reply = route("GET", "/api/library/albums?sort=year",
                                 {{"Cookie", "sonvella_session=page"}, {"Authorization", "Bearer page"},
                                  {"Origin", "http://sonvella.localhost"}, {"ACCEPT", "application/json"},
                                  {"X-Requested-With", "fetch"}, {"User-Agent", "page"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["sort"], "year");
  const json sent = fake.log().back();
  EXPECT_EQ(sent["query"], "sort=year");
  EXPECT_EQ(FakeKestle::header(sent, "authorization"), "Bearer " + token);
  EXPECT_EQ(FakeKestle::header(sent, "x-sonvella-app-version"), "0.4.74");
  EXPECT_EQ(FakeKestle::header(sent, "accept"), "application/json");
  EXPECT_EQ(FakeKestle::header(sent, "x-requested-with"), "fetch");
  EXPECT_FALSE(FakeKestle::header(sent, "cookie"));
  EXPECT_FALSE(FakeKestle::header(sent, "origin"));
  // Holds both when the app sends its own user agent and when it sends none; only the page's value
  // is ruled out.
  EXPECT_NE(FakeKestle::header(sent, "user-agent"), "page");
  // Looking a header up by name gives a single value, so a second Authorization beside the
  // device's would go unnoticed. Counting the raw pairs shows that the page's was replaced, not
  // joined.
  int authorizations = 0;
  for (const auto& pair : sent["headers"]) authorizations += iequals_ascii(pair[0].get<std::string>(), "authorization");
  EXPECT_EQ(authorizations, 1);

  // /rest/ and /healthz are forwarded like any request, and never kept.
  EXPECT_EQ(route("GET", "/rest/ping.view").status, 200);
  // The token goes along on /rest/ paths as well, not just under /api/.
  EXPECT_EQ(FakeKestle::header(fake.log().back(), "authorization"), "Bearer " + token);
  const LocalReply health = route("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(requests_to("/healthz").size(), 1u);
}

TEST_F(RouterTest, AStoredAnswerStandsInOnlyWhileTheServiceCantBeReached) {
  signed_in();
  // This successful JSON answer is the one kept, under its path and query together. The later
  // steps try to displace it and then read it back.
  const LocalReply live = route("GET", "/api/library/albums?sort=year");
  ASSERT_EQ(live.status, 200);
  EXPECT_FALSE(header_of(live, "x-sonvella-offline"));

  // An error status of the service is its answer, never replaced by the stored one.
  fake.fault({{"path", "/api/library/albums"},
              {"actions", {{{"status", 404}, {"body", R"({"error":"gone"})"}},
                           {{"status", 500}, {"body", "down"}},
                           {{"status", 200}, {"body", "plain"}, {"headers", {{"Content-Type", "text/plain"}}}}}}});
  // The queued actions are used up one per request, in order: 404, then 500, then a 200 in plain
  // text. The order of these three lines has to match the list above.
  EXPECT_EQ(route("GET", "/api/library/albums?sort=year").status, 404);
  EXPECT_EQ(route("GET", "/api/library/albums?sort=year").status, 500);
  EXPECT_EQ(route("GET", "/api/library/albums?sort=year").body, "plain");  // not JSON: not kept

  fake.stop();
  const LocalReply offline = route("GET", "/api/library/albums?sort=year");
  EXPECT_EQ(offline.status, 200);
  // Equal to the first live body, which also proves that none of the three answers in between
  // overwrote the stored one.
  EXPECT_EQ(offline.body, live.body);
  // The whole list is compared, so a stored answer brings back its content type and the offline
  // mark and no other header of the live reply.
  EXPECT_EQ(offline.headers, (HeaderList{{"Content-Type", "application/json; charset=utf-8"}, {"X-Sonvella-Offline", "1"}}));

  // The same path with another query has no entry of its own: "sort=name" must not be answered
  // with what was kept for "sort=year".
  const LocalReply other_query = route("GET", "/api/library/albums?sort=name");
  EXPECT_EQ(other_query.status, 502);
  EXPECT_EQ(error_code(other_query), "offline");
  EXPECT_TRUE(json::parse(other_query.body)["error"].get<std::string>().starts_with("Could not reach Sonvella. "));
  // The stored answer belongs to the GET; a POST to the very same address fails instead of seeming
  // to succeed.
  EXPECT_EQ(route("POST", "/api/library/albums?sort=year").status, 502);
}

TEST_F(RouterTest, SignedOutNothingIsKeptOrRead) {
  // Signed out, a request still goes to the service; it is the service that decides which paths
  // need a token.
  ASSERT_EQ(route("GET", "/healthz").status, 200);
  EXPECT_EQ(route("GET", "/api/library/albums").status, 401);  // the fake wants a token
  fake.fault({{"path", "/api/art/a1"}, {"actions", {{{"status", 200}, {"body", "{}"}}, {{"truncate", true}}}}});
  // The first answer is complete, the second breaks off. Had the first been kept, it could stand
  // in for the second; with no account there is nothing to fall back on, so the page gets 502.
  EXPECT_EQ(route("GET", "/api/art/a1").status, 200);
  EXPECT_EQ(route("GET", "/api/art/a1").status, 502);
  // Not even an empty folder for stored answers may appear, as these are kept per account.
  EXPECT_FALSE(std::filesystem::exists(service.app->folders().cache / "api"));
}

TEST_F(RouterTest, FailureTextsOfTheOriginNeverShowTheQueryOrToken) {
  signed_in();
  const std::string token = fake.tokens().at(0).at("token");
  fake.stop();
  // The words are in the URL and the token in a header, two things a connection error's text could
  // quote. Both are looked for in the reply's raw body, whatever its form.
  const LocalReply reply = route("GET", "/api/search?q=my-secret-words");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body.find("my-secret-words"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find(token), std::string::npos);
}

TEST_F(RouterTest, A401ThatTheServiceConfirmsSignsTheDeviceOut) {
  signed_in();
  // A 401 on an account path never asks "/api/me".
  fake.fault({{"method", "GET"}, {"path", "/api/auth/signin"}, {"actions", {{{"status", 401}}}}});
  // Only a POST to this path is a sign-in handled by the router. The GET is passed on, which is
  // how it meets the queued 401.
  EXPECT_EQ(route("GET", "/api/auth/signin").status, 401);
  EXPECT_TRUE(requests_to("/api/me").empty());
  // A 401 that "/api/me" doesn't confirm leaves the sign-in.
  fake.fault({{"path", "/api/library/albums"}, {"actions", {{{"status", 401}}}}});
  // Only this one path is made to refuse; the fake still accepts the token at "/api/me". The
  // router asks there once, learns that the device is known and keeps the session, while the page
  // still gets its 401.
  EXPECT_EQ(route("GET", "/api/library/albums").status, 401);
  EXPECT_EQ(requests_to("/api/me").size(), 1u);
  EXPECT_TRUE(load_session(*service.app));

  // Now "/api/me" refuses the token as well, which confirms the 401. The session, the account in
  // the settings and the secret must go together: a leftover of any one would be half a sign-in.
  fake.revoke_tokens();
  const LocalReply refused = route("GET", "/api/library/albums");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)["error"], "Sign in again");
  EXPECT_FALSE(load_session(*service.app));
  EXPECT_FALSE(load_settings(*service.app).account);
  EXPECT_FALSE(service.secret(fake.base()));
}

// A request still on its way when its account signed out comes back with 401: it ends nobody's
// sign-in but its own, neither another account's nor a later sign-in of the same one.
TEST_F(RouterTest, ALate401EndsOnlyTheSessionItWasSentWith) {
  signed_in();
  // Ada's request outlives Ada's sign-out and her next sign-in; then Ada's outlives Bo's sign-in.
  for (const char* next_login : {fake_account_sign_in, R"({"login":"bo","password":"pw-bo"})"}) {
    SCOPED_TRACE(next_login);
    // Kept as a copy because the sign-out below removes the session. In the second round this is
    // the token of Ada's second sign-in, made in the first round.
    const std::string earlier_token = load_session(*service.app)->token;
    fake.reset();
    // The fake logs the request but withholds its answer until "late" is released.
    fake.fault({{"method", "GET"}, {"path", "/api/library/albums"}, {"actions", {{{"hold", "late"}}}}});
    // The router blocks until it has the answer, so the held request needs a thread of its own
    // while this one signs out and in.
    auto late = std::async(std::launch::async, [this] { return route("GET", "/api/library/albums"); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Waits until the fake has logged the request, for only then has it surely left with the
    // earlier token. Signing out sooner could let it go with no token or with the next one. The
    // two minutes are only a bound for slow machines.
    while (requests_to("/api/library/albums").empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(requests_to("/api/library/albums").empty());

    ASSERT_EQ(route("POST", "/api/auth/signout").status, 200);
    ASSERT_EQ(sign_in(next_login).status, 200);
    // Taken before the release, to compare with what remains after the late 401.
    const Session now = *load_session(*service.app);
    fake.release("late");
    // Waiting for the result also waits for the router's handling of the 401, so the checks below
    // don't race with it.
    EXPECT_EQ(late.get().status, 401);
    const auto asked = requests_to("/api/me");
    ASSERT_FALSE(asked.empty());
    // The confirming question must carry the token of the refused request. Asked with the current
    // token, "/api/me" would speak for the wrong session.
    EXPECT_EQ(FakeKestle::header(asked.back(), "authorization"), "Bearer " + earlier_token);

    const auto session = load_session(*service.app);
    ASSERT_TRUE(session);
    // All three places are compared again, now with the new sign-in: session, account in the
    // settings and secret. The secret matters most, since both sign-ins share one key, the
    // service's address.
    EXPECT_EQ(session->token, now.token);
    ASSERT_TRUE(load_settings(*service.app).account);
    EXPECT_EQ(load_settings(*service.app).account->username, now.username);
    EXPECT_EQ(service.secret(fake.base()), now.token);
    EXPECT_EQ(route("GET", "/api/me").status, 200);  // the service still knows the device
  }
}

TEST_F(RouterTest, SignOutForgetsTheDeviceAndDeletesTheAccountsFolders) {
  signed_in();
  // Copied first: after the sign-out no session can be loaded, yet both folder names are derived
  // from it.
  const Session session = *load_session(*service.app);
  // Gives the account a cached answer, and the next line an offline index, so that both folders
  // exist and their deletion can be seen.
  ASSERT_EQ(route("GET", "/api/library/albums").status, 200);
  ASSERT_TRUE(platform::replace_file(offline_dir(*service.app, session) / "albums.json", "[]"));
  ASSERT_TRUE(std::filesystem::exists(api_cache_dir(*service.app, session)));
  fake.reset();

  const LocalReply reply = route("POST", "/api/auth/signout", {}, "ignored");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // The page's path differs from the service's: the router calls the device sign-out with the
  // token and a body of "{}". The page's own body, "ignored", isn't passed on.
  const auto signouts = requests_to("/api/auth/device/signout");
  ASSERT_EQ(signouts.size(), 1u);
  EXPECT_EQ(FakeKestle::header(signouts[0], "authorization"), "Bearer " + session.token);
  EXPECT_EQ(signouts[0]["body"], "{}");
  EXPECT_TRUE(fake.tokens().empty());
  EXPECT_FALSE(std::filesystem::exists(api_cache_dir(*service.app, session)));
  EXPECT_FALSE(std::filesystem::exists(offline_dir(*service.app, session)));
  EXPECT_FALSE(load_session(*service.app));
  EXPECT_FALSE(service.secret(fake.base()));

  // Signed out, a sign-out sends nothing and still succeeds, also with the service gone.
  fake.reset();
  fake.stop();
  // Succeeding with the fake stopped shows that the reply doesn't depend on the service when there
  // is no session to end.
  EXPECT_EQ(route("POST", "/api/auth/signout").body, R"({"ok":true})");
}

TEST_F(RouterTest, SignInBodies) {
  struct Case {
    const char* body;
    std::uint16_t status;
    // An empty string is a different case: a request is sent, with an empty login.
    const char* sent_login;  // nullptr: nothing sent
  };
  // A string "login" wins over "email", and a null one gives way to it. An array is read by
  // position as login, email, password, so ["ada", null, "correct horse"] sends "ada". Unknown
  // members are ignored. Text after the value, a repeated member or a wrong type is refused before
  // anything is sent, whereas "{}" is sent and refused by the service.
  const Case cases[] = {
      {"{}", 401, ""},
      {"not json", 400, nullptr},
      {R"({"login":"ada","password":"correct horse"} x)", 400, nullptr},
      {R"({"login":"ada","login":"ada","password":"correct horse"})", 400, nullptr},
      {R"({"login":5,"password":"correct horse"})", 400, nullptr},
      {R"({"email":"ada@example.com","password":"correct horse"})", 200, "ada@example.com"},
      {R"({"login":"ada","email":"nobody@example.com","password":"correct horse"})", 200, "ada"},
      {R"(["ada", null, "correct horse"])", 200, "ada"},
      {R"({"login":null,"email":"bo@example.com","password":"pw-bo","remember":true})", 200, "bo@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.reset();
    const LocalReply reply = sign_in(c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const auto sent = requests_to("/api/auth/device");
    // Refused by the router itself: the text is the same for each malformed body and doesn't say
    // what was wrong with it.
    if (!c.sent_login) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(reply.body, R"({"code":"invalid","error":"Enter your email and password"})");
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The log holds the sent body as a string, so it is parsed a second time to reach the login.
    EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>())["login"], c.sent_login);
  }
  // Other methods and paths under /api/auth/ take the ordinary way to the service.
  fake.reset();
  // The sign-in handler matches method and path exactly. A GET, or a trailing slash, is passed on,
  // and the 404 is the fake's answer; the log counts below prove that it got there.
  EXPECT_EQ(route("GET", "/api/auth/signin").status, 404);
  EXPECT_EQ(route("POST", "/api/auth/signin/", {}, "{}").status, 404);
  EXPECT_EQ(requests_to("/api/auth/signin").size(), 1u);
  EXPECT_EQ(requests_to("/api/auth/signin/").size(), 1u);
}

TEST_F(RouterTest, JoinSignUpAndResetBecomeTheDevicesSignIn) {
  // Refused: relayed as it came, nothing else happens.
  const LocalReply taken = route("POST", "/api/auth/join", {{"Cookie", "x=y"}},
                                 R"({"email":"ada@example.com","password":"whatever1"})");
  // The account exists, so there is neither a web session to close nor a device to sign in, and
  // both logs stay empty.
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(json::parse(taken.body)["error"], "That email is already in use");
  EXPECT_TRUE(requests_to("/api/auth/signout").empty());
  EXPECT_TRUE(requests_to("/api/auth/device").empty());
  EXPECT_FALSE(FakeKestle::header(requests_to("/api/auth/join").at(0), "cookie"));

  fake.reset();
  const LocalReply joined = route("POST", "/api/auth/signup", {}, R"({"email":"cy@example.com","password":"secret-cy"})");
  // The page gets the sign-up's own 201 and user, although the router has also closed the web
  // session and signed the device in by then.
  EXPECT_EQ(joined.status, 201) << joined.body;
  EXPECT_EQ(json::parse(joined.body)["user"]["email"], "cy@example.com");
  const auto closed = requests_to("/api/auth/signout");
  ASSERT_EQ(closed.size(), 1u);
  // The cookies set by the sign-up's answer come back as one Cookie header, "name=value" pairs
  // joined by "; ". Attributes such as Path belong to Set-Cookie alone and must be cut off.
  const std::string cookie = *FakeKestle::header(closed[0], "cookie");
  EXPECT_TRUE(cookie.starts_with("sv_session=web_")) << cookie;
  EXPECT_NE(cookie.find("; sv_csrf=csrf_"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Path"), std::string::npos) << cookie;
  const auto device = requests_to("/api/auth/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(json::parse(device[0]["body"].get<std::string>())["login"], "cy@example.com");
  EXPECT_EQ(load_session(*service.app)->username, "cy");

  const LocalReply reset = route("POST", "/api/auth/reset", {},
                                 R"({"email":"ada@example.com","code":"123456","password":"new horse"})");
  // Cy is still signed in at this point: a successful reset replaces the present session with that
  // of the account whose password was set.
  EXPECT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(load_session(*service.app)->username, "ada");

  // An answer without /user/email: the device sign-in with an empty login answers instead.
  fake.fault({{"path", "/api/auth/join"}, {"actions", {{{"status", 200}, {"body", R"({"user":{"email":7}})"}}}}});
  const LocalReply odd = route("POST", "/api/auth/join", {}, R"({"email":"dee@example.com","password":"secret-dee"})");
  EXPECT_EQ(odd.status, 401);
  EXPECT_EQ(json::parse(requests_to("/api/auth/device").back()["body"].get<std::string>())["login"], "");

  // The service can't be reached: the origin says so, and nobody is signed in or out.
  const std::string before = service.read_data_file("settings.json");
  for (const char* path : {"/api/auth/join", "/api/auth/signup", "/api/auth/reset"}) {
    SCOPED_TRACE(path);
    fake.reset();
    // Three drops in a row, so that up to two repeated attempts fail like the first and can't turn
    // the round into a success.
    fake.fault({{"path", path}, {"actions", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}})}});
    const LocalReply unreachable = route("POST", path, {}, R"({"email":"ada@example.com","password":"x"})");
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(error_code(unreachable), "offline");
    EXPECT_TRUE(json::parse(unreachable.body)["error"].get<std::string>().starts_with("Could not reach Sonvella. "))
        << unreachable.body;
    EXPECT_TRUE(requests_to("/api/auth/device").empty());
  }
  EXPECT_EQ(service.read_data_file("settings.json"), before);
}

// An upload chunk read as it goes on (the origin's way with tus chunks): the service gets every
// byte with the chunk's length; one whose page side breaks half-way fails at once, rather than
// leave the service waiting for the rest, and the upload takes none of it.
TEST_F(RouterTest, AStreamedUploadChunkGoesOnAsItIsReadAndABrokenOneFailsAtOnce) {
  signed_in();
  std::string bytes(300000, '\0');
  // The pattern repeats every 251 bytes, a prime, so it doesn't line up with the usual
  // power-of-two buffer sizes: a lost, doubled or swapped block changes the content. For example,
  // byte 1 is 7 and byte 36 is 252 % 251 = 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  bytes.replace(0, 4, "fLaC");
  const LocalReply created = route("POST", "/api/uploads",
                                   {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", std::to_string(bytes.size())},
                                    {"Upload-Metadata", "filename YS5mbGFj,relativePath YS5mbGFj"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string location = header_of(created, "location").value_or("");
  // Always announces the full 300000 bytes but supplies just `available` of them. Fewer than
  // announced stands for a page whose connection breaks.
  const auto send_chunk = [&](std::size_t available) {
    WebRequest request = make_request("PATCH", location,
                                      {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", "0"},
                                       {"Content-Type", "application/offset+octet-stream"}});
    std::size_t at = 0;
    request.streamed_body = StreamedBody{bytes.size(), [&, available](char* into, std::size_t size) {
                                           // `at` never passes `available`, so the unsigned
                                           // difference can't wrap. With 100000 available and
                                           // 98304 read, a request for 16384 bytes gives 1696, and
                                           // the next gives 0, which the router has to take as a
                                           // break because 200000 bytes are still owed.
                                           const std::size_t count = std::min(size, available - at);
                                           std::memcpy(into, bytes.data() + at, count);
                                           at += count;
                                           return count;
                                         }};
    // The reader refers to locals of this lambda, which works because the router is done with it
    // when the call returns.
    return proxy_route(*service.app, request);
  };

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send_chunk(100000).status, 502);
  // The time limit is the point of this case: waiting for a network timeout would give the same
  // 502, only much later.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const LocalReply probe = route("HEAD", location, {{"Tus-Resumable", "1.0.0"}});
  // The offset is still 0, so the chunk can be sent again from its start; the complete one below
  // relies on that, as it also claims offset 0.
  EXPECT_EQ(header_of(probe, "upload-offset"), "0");

  const LocalReply whole = send_chunk(bytes.size());
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(header_of(whole, "upload-offset"), std::to_string(bytes.size()));
  EXPECT_EQ(json::parse(whole.body)["status"], "added");
  // Compares the file the fake wrote with the source byte by byte, since a matching length alone
  // wouldn't show swapped or repeated blocks.
  EXPECT_EQ(platform::read_whole_file(fake.uploads().at(0).at("file").get<std::string>()), bytes);
}

TEST_F(RouterTest, TheLocalLibraryApiAnswersBeforeTheService) {
  // A handler that returns a reply ends the routing there; one that returns nothing passes the
  // request on. No one is signed in here, so local answers don't need an account.
  add_local_api(*service.app, [](App&, const LocalApiRequest& request) -> std::optional<LocalReply> {
    if (!request.request.path.starts_with("/api/library/")) return std::nullopt;
    return status_json_reply(200, R"({"local":true})");
  });
  for (const char* method : {"GET", "POST", "DELETE", "PATCH"})
    EXPECT_EQ(route(method, "/api/library/albums/loca0123").body, R"({"local":true})") << method;
  EXPECT_TRUE(fake.log().empty());
  // Outside the handler's prefix, so it declines and the service answers.
  EXPECT_EQ(route("GET", "/healthz").status, 200);
}

TEST_F(RouterTest, PathClassesAreExactAndCaseSensitive) {
  // A table of its own with an entry page, so that the test holds in builds without the page too.
  const std::string page = "<html>page</html>";
  std::vector<unsigned char> compressed(BrotliEncoderMaxCompressedSize(page.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written. The buffer is
  // then cut to it, or the unused tail would count as part of the page.
  std::size_t compressed_size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, page.size(),
                                    reinterpret_cast<const std::uint8_t*>(page.data()), &compressed_size,
                                    compressed.data()));
  compressed.resize(compressed_size);
  const WebAsset assets[] = {{"/index.html", compressed}};
  const WebAssetTable table{assets, {}, {}};
  AppContext context = build_app_context();
  // Only a pointer is stored, so the table must live as long as the context is used.
  context.assets = &table;
  struct Case {
    const char* method;
    const char* path;
    const char* goes_to;  // "files", "own" or "service"
  };
  // A prefix counts only with its slash and something below it in the same case: "/api" and
  // "/OWN/x" are files. "/healthz" must match whole. Under "/connect/" exactly one non-empty
  // segment may stand before "details" or "decision", so an empty, a second or a trailing segment
  // makes it a file.
  const Case cases[] = {
      {"GET", "/API/library/albums", "files"},
      {"GET", "/api", "files"},
      {"GET", "/rest", "files"},
      {"GET", "/healthz/", "files"},
      {"GET", "/own", "files"},
      {"GET", "/OWN/x", "files"},
      {"POST", "/index.html", "files"},
      {"GET", "/own/rest/ping", "own"},
      {"GET", "/api/library/albums", "service"},
      {"DELETE", "/rest/ping.view", "service"},
      {"HEAD", "/healthz", "service"},
      {"GET", "/connect/u1/details", "service"},
      {"POST", "/connect/u1/decision", "service"},
      {"GET", "/connect/u1", "files"},
      {"GET", "/connect//details", "files"},
      {"GET", "/connect/u1/details/more", "files"},
      {"GET", "/connect/a/b/details", "files"},
      {"GET", "/connect/u1/other", "files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    fake.reset();
    const LocalReply reply = handle_web_request(*service.app, context, make_request(c.method, c.path));
    const std::string goes_to = c.goes_to;
    // Exactly one request even where the fake answers 401: with no session to confirm, the router
    // doesn't go on to ask "/api/me".
    EXPECT_EQ(fake.log().size(), goes_to == "service" ? 1u : 0u);
    if (goes_to == "files") {
      // Paths that name no asset get the entry page with 200, and so does a POST. A wrongly
      // classified path would therefore look like a success, which is why the log is checked as
      // well.
      EXPECT_EQ(reply.status, 200);
      EXPECT_TRUE(header_of(reply, "content-type")->starts_with("text/html"));
    } else if (goes_to == "own") {
      // No own server is set up, so the app refuses by itself and the service hears nothing of it.
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(error_code(reply), "signed_out");
    }
  }
}

// Adds a signed-in account with two offline copies, trk1 and trk2, listed in the albums.json of
// that account's offline folder.
class RouterStreamTest : public RouterTest {
 protected:
  void SetUp() override {
    signed_in();
    const Session session = *load_session(*service.app);
    const auto folder = service.root.path() / "Music" / "First Light";
    // 5 MiB, or 5242880 bytes: more than the 4 MiB a single reply may carry, so the cap shows in
    // the results.
    ASSERT_TRUE(platform::replace_file(folder / "01.mp3", std::string(5 * 1024 * 1024, 'm')));
    // An empty file has no first byte, so no range of it can be satisfied.
    ASSERT_TRUE(platform::replace_file(folder / "02.flac", ""));
    const json index = json::array({{{"albumId", "alb1"}, {"title", "First Light"}, {"artist", "Ada Band"},
                                     {"tracks", {{"trk1", (folder / "01.mp3").string()}, {"trk2", (folder / "02.flac").string()}}},
                                     {"skipped", 0}, {"bytes", 5 * 1024 * 1024}, {"savedAt", 1}, {"folder", folder.string()}}});
    ASSERT_TRUE(platform::replace_file(offline_dir(*service.app, session) / "albums.json", index.dump()));
  }
};

TEST_F(RouterStreamTest, AnOfflineCopyIsServedFromItsFileEvenWithoutTheService) {
  fake.stop();
  struct Case {
    const char* path;
    const char* range;  // nullptr: none
    std::uint16_t status;
    const char* content_range;
    std::size_t length;
  };
  // A reply carries at most 4194304 bytes: from 100 the last one is 100 + 4194304 - 1 = 4194403. A
  // missing, reversed or suffix range is served from the start. A start beyond the end gives 416;
  // the two near the top of 64 bits would wrap to a small number if the cap were added before that
  // check. An empty file can't be served without a range either, hence 500.
  const Case cases[] = {
      {"/api/stream/trk1", "bytes=0-99", 206, "bytes 0-99/5242880", 100},
      {"/api/stream/trk1", nullptr, 206, "bytes 0-4194303/5242880", 4194304},
      {"/api/stream/trk1", "bytes=100-", 206, "bytes 100-4194403/5242880", 4194304},
      {"/api/stream/trk1", "bytes=100-50", 206, "bytes 0-4194303/5242880", 4194304},  // reversed: no range
      {"/api/stream/trk1", "bytes=18446744073709551610-", 416, "bytes */5242880", 0},
      {"/api/stream/trk1", "bytes=18446744073709551615-18446744073709551615", 416, "bytes */5242880", 0},
      {"/api/stream/trk1", "bytes=-500", 206, "bytes 0-4194303/5242880", 4194304},
      {"/api/stream/trk2", "bytes=0-10", 416, "bytes */0", 0},
      {"/api/stream/trk2", nullptr, 500, nullptr, std::string_view("Couldn't read the offline copy").size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.range ? c.range : "-"));
    HeaderList headers;
    // Mixed case on purpose: the range has to be found whatever the spelling of the header's name.
    if (c.range) headers.emplace_back("rAnGe", c.range);
    const LocalReply reply = route("GET", c.path, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(header_of(reply, "content-range"), c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
    EXPECT_EQ(reply.body.size(), c.length);
  }
}

TEST_F(RouterStreamTest, OtherStreamsAndDownloadsGoToTheServiceWithTheirRangeCapped) {
  struct Case {
    const char* path;
    const char* range;
    const char* sent_range;  // nullptr: none
    std::uint16_t status;
  };
  // The cap is applied to the Range sent upstream: "bytes=100-" becomes 100-4194403. A plain
  // stream with a Range goes through the media cache, whose first fetch is 256 KiB, 0-262143.
  // Without a Range none is added.
  const Case cases[] = {
      // A converted stream goes to the service with its Range capped (the fake holds no converted
      // file of trk1, so it answers 404, relayed as it is).
      {"/api/stream/trk1?quality=data-saver&format=opus", "bytes=100-", "bytes=100-4194403", 404},
      {"/api/stream/trk9", nullptr, nullptr, 404},  // without a Range the media cache isn't asked
      {"/api/stream/trk9", "bytes=0-", "bytes=0-262143", 404},  // the media cache's first fetch, relayed
      {"/api/download/trk1", "bytes=0-", "bytes=0-4194303", 206},
      {"/api/download/trk2", nullptr, nullptr, 200},
      {"/api/library/albums", "bytes=0-", "bytes=0-", 200},  // not media: left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fake.reset();
    HeaderList headers;
    if (c.range) headers.emplace_back("RANGE", c.range);
    const LocalReply reply = route("GET", c.path, headers);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_EQ(fake.log().size(), 1u);
    EXPECT_EQ(FakeKestle::header(fake.log()[0], "range"), c.sent_range ? std::optional<std::string>(c.sent_range) : std::nullopt);
  }
  // The media cache can't reach the service: the page is told so in the origin's own form.
  fake.reset();
  fake.fault({{"path", "/api/stream/trk9"}, {"actions", json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}})}});
  // The Range is what brings the media cache in; without one the request would be forwarded
  // directly and this path left untested.
  const LocalReply unreachable = route("GET", "/api/stream/trk9", {{"Range", "bytes=0-"}});
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(error_code(unreachable), "offline");
  EXPECT_TRUE(json::parse(unreachable.body)["error"].get<std::string>().starts_with("Could not reach Sonvella. "))
      << unreachable.body;

  // Signed out, an offline copy is not looked at.
  sign_out_session(*service.app);
  fake.reset();
  // The empty file of trk2 would have given 500. The 401 and the single logged request show that
  // the service was asked instead.
  EXPECT_EQ(route("GET", "/api/stream/trk2").status, 401);
  EXPECT_EQ(fake.log().size(), 1u);
}

}  // namespace
}  // namespace sonvella::test

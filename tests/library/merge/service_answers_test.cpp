// The cache of service answers the listings read, against the fake service: freshness by an
// injected clock, one account's answers never served to another, the stored copy when the service
// is gone, and the service path built from the page's query.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/stored_answers.h"
#include "tests/service/fake_kestle.h"
#include "tests/service/router_requests.h"

namespace sonvella::test {
namespace {

using nlohmann::json;
using TimePoint = std::chrono::steady_clock::time_point;

// Drives fetch_server_json against a fake service and counts the requests in the fake's log, which
// tells a cached answer from a fresh one. SetUp signs in, names the account to the cache and only
// then resets the fake, so the counts leave out the sign-in. The cache and its clock are shared by
// the whole process, so both are put back around each test. The last test needs none of this and
// checks the path builder from a table.
class ServiceAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_server_json_clock([this] { return clock; });
    clear_server_json_cache();
    sign_in_through_the_router(*service.app);
    session = load_session(*service.app);
    ASSERT_TRUE(session);
    server_json_cache_account_seen(session, fake.base());
    fake.reset();
  }
  void TearDown() override {
    // The installed clock reads this fixture's member, so it must go before the fixture is
    // destroyed.
    set_server_json_clock(nullptr);
    clear_server_json_cache();
  }
  ListingContext context(std::optional<Session> with) { return ListingContext{*service.app, nullptr, fake.base(), with}; }
  std::optional<json> fetch(const std::string& path) { return fetch_server_json(context(session), path); }
  // Joins path and query again and compares the whole text, so the order of parameters counts. A
  // missing or empty query adds no question mark.
  std::size_t requests_to(const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : fake.log()) {
      const std::string full = entry["path"].get<std::string>() +
                               (entry["query"].is_string() && !entry["query"].get<std::string>().empty()
                                    ? "?" + entry["query"].get<std::string>() : "");
      count += full == path ? 1 : 0;
    }
    return count;
  }

  // Time stands still unless a test adds to it.
  TimePoint clock{};
  FakeKestle fake;
  // Members are built in this order: the fake first, since its address is needed here, then the
  // variable, so that it is set when the app is built.
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  ServiceApp service;
  std::optional<Session> session;
};

TEST_F(ServiceAnswersTest, AnswersStayFreshFor15SecondsPerExactPath) {
  const auto first = fetch("/api/library/albums?a=1&b=2");
  ASSERT_TRUE(first);
  clock += std::chrono::seconds(5);
  EXPECT_EQ(fetch("/api/library/albums?a=1&b=2"), first);
  EXPECT_EQ(requests_to("/api/library/albums?a=1&b=2"), 1u);
  // The same parameters in another order are a separate entry, so this asks the service although
  // the first answer is only 5 s old.
  ASSERT_TRUE(fetch("/api/library/albums?b=2&a=1"));
  EXPECT_EQ(requests_to("/api/library/albums?b=2&a=1"), 1u);
  clock += std::chrono::seconds(10);  // 15 s after the first answer
  // At exactly 15 s the answer is already stale, so the count goes from 1 to 2.
  ASSERT_TRUE(fetch("/api/library/albums?a=1&b=2"));
  EXPECT_EQ(requests_to("/api/library/albums?a=1&b=2"), 2u);
  // The clock hasn't moved since the second request, so only the clearing can cause the third.
  clear_server_json_cache();
  ASSERT_TRUE(fetch("/api/library/albums?a=1&b=2"));
  EXPECT_EQ(requests_to("/api/library/albums?a=1&b=2"), 3u);
}

TEST_F(ServiceAnswersTest, AnotherAccountOrSignedOutNeverSeesTheAnswer) {
  ASSERT_TRUE(fetch("/api/library/albums"));
  EXPECT_EQ(fetch_server_json(context(std::nullopt), "/api/library/albums"), std::nullopt);
  Session other = *session;
  // Only the name differs, which must be enough to keep the two accounts apart.
  other.username = "grace";
  fake.reset();
  // Grace's listing is asked of the service, never taken from Ada's answer.
  (void)fetch_server_json(context(other), "/api/library/albums");
  EXPECT_EQ(requests_to("/api/library/albums"), 1u);
}

TEST_F(ServiceAnswersTest, ASignOutSeenByTheLocalApiEmptiesTheCache) {
  ASSERT_TRUE(fetch("/api/library/albums"));
  server_json_cache_account_seen(session, fake.base());  // the same account: kept
  ASSERT_TRUE(fetch("/api/library/albums"));
  EXPECT_EQ(requests_to("/api/library/albums"), 1u);
  // Going through signed out is what empties the cache: naming the same account twice in a row, as
  // above, keeps it.
  server_json_cache_account_seen(std::nullopt, fake.base());
  server_json_cache_account_seen(session, fake.base());
  ASSERT_TRUE(fetch("/api/library/albums"));
  EXPECT_EQ(requests_to("/api/library/albums"), 2u);
}

TEST_F(ServiceAnswersTest, StoredCopyOnlyWhenTheServiceCantBeReached) {
  ASSERT_TRUE(fetch("/api/library/albums"));  // stored on disk as well
  const auto stored = read_api_answer(*service.app, *session, "/api/library/albums");
  ASSERT_TRUE(stored);

  // Without this the fresh answer in memory would hide the faults set below.
  clear_server_json_cache();
  fake.fault({{"path", "/api/library/albums"}, {"actions", json::array({{{"status", 404}, {"body", "{}"}}})}});
  // A 404 is still an answer from the service, so the stored copy isn't used.
  EXPECT_EQ(fetch("/api/library/albums"), std::nullopt);

  // A 200 that isn't JSON gives nothing and leaves the last good copy in place.
  fake.fault({{"path", "/api/library/albums"}, {"actions", json::array({{{"status", 200}, {"body", "<html>"}}})}});
  EXPECT_EQ(fetch("/api/library/albums"), std::nullopt);
  EXPECT_EQ(read_api_answer(*service.app, *session, "/api/library/albums"), stored);

  // Unreachable: the stored copy, read once and then cached.
  fake.stop();
  // The clock hasn't moved since the two failures, so this also shows that a failure isn't cached.
  const auto offline = fetch("/api/library/albums");
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, json::parse(*stored));
  // With the files gone, only memory can give the same answer again.
  std::filesystem::remove_all(api_cache_dir(*service.app, *session));
  EXPECT_EQ(fetch("/api/library/albums"), offline);
}

TEST(ServicePath, BuiltFromThePagesQuery) {
  struct Case {
    const char* path;
    std::optional<std::string> query;
    QueryReplacements replacements;
    const char* expected;
  };
  // In the first case place= is dropped, from=computer becomes from=all, and the new limit and
  // offset go to the end. An empty replacement removes its parameter, and a query left with
  // nothing adds no question mark. Only exact matches count: from=computers, a bare place and
  // placeholder=1 stay. The empty part between two ampersands goes, and %20 is passed on as
  // written.
  const Case cases[] = {
      {"/api/library/tracks", "sort=artist&place=computer&limit=50&offset=100&from=computer",
       {{"limit", "500"}, {"offset", "1000"}}, "/api/library/tracks?sort=artist&from=all&limit=500&offset=1000"},
      {"/api/library/albums", "place=kestle&limit=20", {{"limit", ""}}, "/api/library/albums"},
      {"/api/library/albums", std::nullopt, {}, "/api/library/albums"},
      {"/api/library/albums", "from=computers&place&placeholder=1&&q=a%20b", {},
       "/api/library/albums?from=computers&place&placeholder=1&q=a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_path_with_query(c.path, c.query, c.replacements), c.expected);
}

}  // namespace
}  // namespace sonvella::test

// Requests to the service with the program's fixed headers, the answers as the program reads them,
// and the relay of an answer to the page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// A port on which nothing listens: bound without listening, then closed.
std::string unreachable_base() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class ServiceRequestTest : public ::testing::Test {
 protected:
  // A real device token of the fake, for requests that need one.
  Session signed_in() {
    ServiceApp service;
    EXPECT_EQ(device_sign_in(*service.app, fake.base(), "ada", "correct horse").status, 200);
    fake.reset();
    return *load_session(*service.app);
  }
  json last() { return fake.log().back(); }
  FakeKestle fake;
};

TEST_F(ServiceRequestTest, HeadersComeInTheirOrderWithTheTokenAndVersionLast) {
  const Session session = signed_in();
  auto answer = server_request(fake.base(), "GET", "/api/me?x=1", {{"accept", "application/json"}}, {}, &session);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  const json sent = last();
  std::vector<std::string> names;
  for (const auto& pair : sent["headers"]) names.push_back(pair[0]);
  const auto at = [&names](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("accept"), at("Authorization"));
  EXPECT_LT(at("Authorization"), at("X-Sonvella-App-Version"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Authorization"), 1);
  EXPECT_EQ(FakeKestle::header(last(), "authorization"), "Bearer " + session.token);
  EXPECT_EQ(FakeKestle::header(last(), "x-sonvella-app-version"), "0.4.74");
  EXPECT_EQ(last()["query"], "x=1");

  ASSERT_TRUE(server_request(fake.base(), "GET", "/healthz", {}, {}, nullptr));
  EXPECT_FALSE(FakeKestle::header(last(), "authorization"));
  EXPECT_EQ(FakeKestle::header(last(), "x-sonvella-app-version"), "0.4.74");
}

TEST_F(ServiceRequestTest, BodiesAreSentForEveryMethodButAnEmptyGetOrHead) {
  struct Case {
    const char* method;
    const char* body;
    std::optional<std::string> length;  // Content-Length the fake saw
  };
  const Case cases[] = {{"GET", "", std::nullopt}, {"HEAD", "", std::nullopt}, {"POST", "", "0"},
                        {"DELETE", "", "0"},       {"PUT", "abc", "3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(server_request(fake.base(), c.method, "/api/library/albums", {}, c.body, nullptr));
    EXPECT_EQ(FakeKestle::header(last(), "content-length"), c.length);
    EXPECT_EQ(last()["body"], c.body);
  }
}

TEST_F(ServiceRequestTest, EveryStatusIsAnAnswer) {
  fake.fault({{"path", "/api/x"},
              {"actions",
               {{{"status", 500}, {"body", "down"}},
                {{"status", 302}, {"headers", {{"Location", fake.base() + "/api/y"}}}},
                {{"status", 200}, {"headers", {{"X-Name", "caf\u00e9"}, {"X-Plain", "ok"}}}}}}});
  auto error = server_request(fake.base(), "GET", "/api/x", {}, {}, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, "down");
  auto redirect = server_request(fake.base(), "GET", "/api/x", {}, {}, nullptr);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->header("location"), fake.base() + "/api/y");
  EXPECT_EQ(fake.log().size(), 2u);  // the redirect wasn't followed
  auto odd = server_request(fake.base(), "GET", "/api/x", {}, {}, nullptr);
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->header("x-name"));
  EXPECT_EQ(odd->header("x-plain"), "ok");

  auto head = server_request(fake.base(), "HEAD", "/healthz", {}, {}, nullptr);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(ServiceRequestTest, AnAnswerOverTheLimitFails) {
  fake.fault({{"path", "/api/big"}, {"actions", {{{"status", 200}, {"bodyLength", max_answer_body + 1}}}}});
  auto answer = server_request(fake.base(), "GET", "/api/big", {}, {}, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The answer is too large");
}

TEST_F(ServiceRequestTest, FailureTextsNeverCarryTheQueryOrCredentials) {
  const Session session{"s", "tok-SECRET-123", "e", "u", false};
  const std::string bases[] = {unreachable_base(), "http://user:pa55word@127.0.0.1:1"};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    auto answer = server_request(base, "GET", "/api/search?q=private-words&key=k3y", {}, {}, &session);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    for (const char* secret : {"private-words", "k3y", "tok-SECRET-123", "pa55word"})
      EXPECT_EQ(answer.error().find(secret), std::string::npos) << answer.error();
  }
  EXPECT_EQ(scrub_failure_text("GET https://u:p@h/a?q=1 failed for tok", "https://u:p@h/a?q=1", "tok"),
            "GET https://…@h/a?… failed for …");
}

// A reused connection closed without an answer: a GET goes again on a fresh one, a POST doesn't.
TEST_F(ServiceRequestTest, OnlyIdempotentRequestsAreSentAgainAfterAClosedConnection) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(server_request(fake.base(), "GET", "/healthz", {}, {}, nullptr));  // a connection to reuse
    fake.reset();
    fake.fault({{"path", "/api/x"}, {"actions", {{{"drop", true}}, {{"status", 200}, {"body", "again"}}}}});
    auto answer = server_request(fake.base(), method, "/api/x", {}, std::string(method) == "POST" ? "{}" : "", nullptr);
    if (std::string(method) == "GET") {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->body, "again");
      EXPECT_EQ(fake.log().size(), 2u);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "The connection closed before the server answered");
      EXPECT_EQ(fake.log().size(), 1u);
    }
    fake.clear_faults();
  }
}

// A tus chunk the service took before the connection was cut is not sent again at the old offset
// (which the service would refuse with 409): the caller learns of the cut and asks with HEAD.
TEST_F(ServiceRequestTest, ACutTusChunkIsNotResentAndHeadTellsWhereTheUploadStands) {
  const Session session = signed_in();
  const HeaderList tus = {{"Tus-Resumable", "1.0.0"}};
  HeaderList create = tus;
  create.emplace_back("Upload-Length", "8");
  create.emplace_back("Upload-Metadata", "filename YS5mbGFj,relativePath QS9hLmZsYWM=,convert a2VlcA==");
  auto created = server_request(fake.base(), "POST", "/api/uploads", create, {}, &session);
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string path = *created->header("location");

  fake.upload_fault({{"action", "drop"}});
  HeaderList chunk = tus;
  chunk.emplace_back("Content-Type", "application/offset+octet-stream");
  chunk.emplace_back("Upload-Offset", "0");
  auto cut = server_request(fake.base(), "PATCH", path, chunk, "abcd", &session);
  ASSERT_FALSE(cut) << "status " << cut->status << ": " << cut->body;
  EXPECT_EQ(cut.error(), "The connection closed before the server answered");
  std::size_t patches = 0;
  for (const auto& entry : fake.log()) patches += entry["method"] == "PATCH";
  EXPECT_EQ(patches, 1u);

  auto head = server_request(fake.base(), "HEAD", path, tus, {}, &session);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->header("upload-offset"), "4");
  chunk.back().second = "4";
  auto rest = server_request(fake.base(), "PATCH", path, chunk, "efgh", &session);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->status, 200) << rest->body;
}

TEST_F(ServiceRequestTest, BadInputIsRefusedBeforeAnythingIsSent) {
  const Session bad_token{"s", "a\r\nX-Injected: 1", "e", "u", false};
  EXPECT_FALSE(server_request(fake.base(), "GET", "/api/me", {}, {}, &bad_token));
  EXPECT_FALSE(server_request(fake.base(), "GE T", "/api/me", {}, {}, nullptr));
  EXPECT_FALSE(server_request("ftp://127.0.0.1", "GET", "/x", {}, {}, nullptr));
  EXPECT_TRUE(fake.log().empty());
}

TEST(RelayAnswer, HeadersStatusesAndLocations) {
  const std::string base = "https://kestle.example";
  struct Case {
    const char* location;
    const char* relayed;
  };
  const Case locations[] = {
      {"https://kestle.example/api/albums", "/api/albums"},
      {"https://kestle.example?x=1", "/?x=1"},
      {"https://kestle.example", "/"},
      {"https://kestle.example.evil/api", "https://kestle.example.evil/api"},
      {"https://kestle.examplex", "https://kestle.examplex"},
      {"https://other.example/a", "https://other.example/a"},
  };
  for (const auto& c : locations) {
    SCOPED_TRACE(c.location);
    const LocalReply reply = relay_answer({302, {{"location", c.location}}, {}}, base);
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0].second, c.relayed);
  }

  const ServerAnswer answer{200,
                            {{"Content-Type", "application/json"},
                             {"set-cookie", "a=b"},
                             {"content-length", "2"},
                             {"connection", "close"},
                             {"keep-alive", "timeout=5"},
                             {"content-encoding", "gzip"},
                             {"transfer-encoding", "chunked"},
                             {"strict-transport-security", "max-age=1"},
                             {"ETag", "\"1\""}},
                            "{}"};
  const LocalReply reply = relay_answer(answer, base);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, (HeaderList{{"content-type", "application/json"}, {"etag", "\"1\""}}));
  EXPECT_EQ(reply.body, "{}");

  for (const ServerAnswer& bad : {ServerAnswer{99, {}, "x"}, ServerAnswer{1000, {}, "x"},
                                  ServerAnswer{200, {{"x-bad", "a\r\nb"}}, "x"}, ServerAnswer{200, {{"bad name", "v"}}, "x"}}) {
    const LocalReply refused = relay_answer(bad, base);
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.body, "Bad answer from the server");
  }
}

TEST(StreamHeaderList, DropsEncodingsAndCookies) {
  EXPECT_EQ(stream_header_list({{"content-type", "audio/flac"},
                                {"Transfer-Encoding", "chunked"},
                                {"content-encoding", "br"},
                                {"Set-Cookie", "a=b"},
                                {"x-name", "caf\xc3\xa9"},
                                {"content-range", "bytes 0-1/2"}}),
            (HeaderList{{"content-type", "audio/flac"}, {"content-range", "bytes 0-1/2"}}));
}

}  // namespace
}  // namespace sonvella::test

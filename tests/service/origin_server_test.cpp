// The loopback origin over real HTTP: access control, the command bridge and the event stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/dispatcher.h"
#include "apps/desktop/core/commands/test_commands.h"
#include "apps/desktop/service/origin/access.h"
#include "apps/desktop/service/origin/origin_server.h"
#include "apps/desktop/shell/app_context.h"
#include "common/http_agent.h"
#include "tests/core/main_loop_fixture.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {
namespace {

// A page host name as `fresh_page_host_name` makes them.
constexpr std::string_view test_page_host = "0123456789abcdef0123456789abcdef.sonvella.localhost";

struct NullOpener final : platform::Opener {
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

class OriginServerTest : public ::testing::Test {
 protected:
  void start(OriginOptions options = {}) {
    table_.add({"desktop_info", CommandForm::sync, [](App&, const CommandCall&) -> CommandResult {
                  return nlohmann::json{{"platform", "linux"}};
                }});
    table_.add({"hold", CommandForm::task, [this](App&, const CommandCall&) -> CommandResult {
                  held_.set_value();
                  release_.get_future().wait();
                  return {};
                }});
    add_test_commands(table_);
    context_.assets = &embedded_web_assets();
    if (options.host_name.empty()) options.host_name = test_page_host;
    std::string error;
    server_ = OriginServer::start(app_, context_, dispatcher_, options, error);
    ASSERT_TRUE(server_) << error;
    host_ = server_->access().host();
  }
  void TearDown() override {
    // A failed check must not leave a request waiting forever inside the server it stops.
    release_once();
    if (server_) server_->stop();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", static_cast<int>(server_->port()));
    c.set_read_timeout(10);
    return c;
  }
  httplib::Headers with_host(httplib::Headers headers = {}) {
    headers.emplace("Host", host_);
    return headers;
  }
  // Starts with `options` and answers the session cookie.
  std::string start_signed_in(OriginOptions options) {
    start(options);
    return server_ ? sign_in() : std::string();
  }
  // Exchanges the one-time token for the session cookie.
  std::string sign_in() {
    const std::string entry = server_->access().entry_address();
    const std::string target = entry.substr(entry.find('/', 8));
    auto c = client();
    auto response = c.Get(target.c_str(), with_host());
    EXPECT_EQ(response->status, 303);
    const std::string set_cookie = response->get_header_value("Set-Cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
    return set_cookie.substr(0, set_cookie.find(';'));
  }
  httplib::Headers session_headers(const std::string& cookie, bool with_key = true) {
    httplib::Headers headers = with_host({{"Cookie", cookie}});
    if (with_key) headers.emplace("X-Sonvella-Invoke-Key", server_->access().invoke_key());
    return headers;
  }

  // Sends `bytes` on a connection of its own and receives until `ending` has come `times` times at
  // the end of what arrived (or the connection ends).
  std::string exchange(const std::string& bytes, std::string_view ending, int times = 1) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string received;
    char buffer[65536];
    for (int seen = 0; seen < times;) {
      const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
      seen = 0;
      for (auto at = received.find(ending); at != std::string::npos; at = received.find(ending, at + 1)) ++seen;
    }
    ::close(socket);
    return received;
  }

  testing::MainLoopThread loop_;
  NullOpener opener_;
  App app_{AppFolders{}, platform::make_scripted_dialogs(""), opener_, 4};
  AppContext context_;
  CommandTable table_;
  Dispatcher dispatcher_{app_, table_};
  std::unique_ptr<OriginServer> server_;
  std::string host_;
  void release_once() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }
  std::promise<void> held_, release_;
  bool released_ = false;
};

TEST_F(OriginServerTest, RefusesWhatIsNotThePage) {
  start();
  auto c = client();
  const std::string cookie = sign_in();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no host", {{"Cookie", cookie}}, 421},
      {"wrong host", {{"Host", "localhost:" + std::to_string(server_->port())}, {"Cookie", cookie}}, 421},
      {"wrong port", {{"Host", std::string(test_page_host) + ":1"}, {"Cookie", cookie}}, 421},
      // Every install's name, or another install's: another user could serve either.
      {"no label", {{"Host", "sonvella.localhost:" + std::to_string(server_->port())}, {"Cookie", cookie}}, 421},
      {"another label",
       {{"Host", "fedcba9876543210fedcba9876543210.sonvella.localhost:" + std::to_string(server_->port())}, {"Cookie", cookie}},
       421},
      {"foreign origin", with_host({{"Cookie", cookie}, {"Origin", "http://evil.example"}}), 403},
      {"no cookie", with_host(), 403},
      {"made-up cookie", with_host({{"Cookie", "sonvella_session=0000"}}), 403},
      {"good", with_host({{"Cookie", cookie}, {"Origin", "http://" + host_}}), 0},
  };
  for (const auto& c2 : cases) {
    auto response = c.Get("/healthz", c2.headers);
    ASSERT_TRUE(response) << c2.what;
    // Refusals too: no answer of the origin lets a frame or link learn the page's address.
    EXPECT_EQ(response->get_header_value("Referrer-Policy"), "no-referrer") << c2.what;
    // 0: let through to whoever answers /healthz (the service, which isn't there in this test).
    if (c2.status == 0) {
      EXPECT_NE(response->status, 403) << c2.what;
      EXPECT_NE(response->status, 421) << c2.what;
    } else {
      EXPECT_EQ(response->status, c2.status) << c2.what;
    }
  }
  // The token works once.
  const std::string entry = server_->access().entry_address();
  const auto again = c.Get(entry.substr(entry.find('/', 8)).c_str(), with_host());
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->get_header_value("Referrer-Policy"), "no-referrer");
  // And the page itself, which embeds the frames (a build without the page's files answers 404).
  const auto page = c.Get("/", with_host({{"Cookie", cookie}}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
}

TEST_F(OriginServerTest, BridgeCallsNeedTheInvokeKey) {
  start();
  auto c = client();
  const std::string cookie = sign_in();
  auto refused = c.Post("/__ipc/desktop_info", session_headers(cookie, false), "{}", "application/json");
  EXPECT_EQ(refused->status, 403);
  auto wrong = c.Post("/__ipc/desktop_info", with_host({{"Cookie", cookie}, {"X-Sonvella-Invoke-Key", "x"}}), "{}",
                      "application/json");
  EXPECT_EQ(wrong->status, 403);

  auto answer = c.Post("/__ipc/desktop_info", session_headers(cookie), "{}", "application/json");
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"platform":"linux"})");
  auto unknown = c.Post("/__ipc/Desktop_info", session_headers(cookie), "{}", "application/json");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"("Command Desktop_info not found")");
  auto failure = c.Post("/__ipc/test_emit", session_headers(cookie), "{}", "application/json");
  EXPECT_EQ(failure->status, 400);
  EXPECT_EQ(failure->body, R"("command test_emit missing required key event")");
}

// A page that accepts compressed answers gets them plain: compressing cost the loopback more than
// it saved. Both a bridge call's answer and a page request's answer, as raw bytes on the wire.
TEST_F(OriginServerTest, AnswersGoUncompressedToAPageThatAcceptsCompression) {
  start();
  const std::string cookie = sign_in();
  const std::string common = "Host: " + host_ + "\r\nCookie: " + cookie + "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n";
  const std::string call = exchange("POST /__ipc/desktop_info HTTP/1.1\r\n" + common + "X-Sonvella-Invoke-Key: " +
                                        server_->access().invoke_key() +
                                        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                                    R"({"platform":"linux"})");
  EXPECT_TRUE(call.starts_with("HTTP/1.1 200")) << call;
  EXPECT_EQ(call.find("Content-Encoding"), std::string::npos) << call;
  EXPECT_TRUE(call.ends_with(R"({"platform":"linux"})")) << call;

  const std::string page = exchange("GET /no-such-page.js HTTP/1.1\r\n" + common + "Connection: close\r\n\r\n", "(read to the end)");
  const auto head_end = page.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << page;
  const std::string head = page.substr(0, head_end);
  EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size() - head_end - 4)), std::string::npos) << page;
}

TEST_F(OriginServerTest, CarriesRawBytesBothWaysWithoutBase64) {
  start();
  auto c = client();
  const std::string cookie = sign_in();
  std::string sent(8 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 7919) >> 3);
  auto headers = session_headers(cookie);
  headers.emplace("x-write-id", "7");
  auto response = c.Post("/__ipc/test_echo_bytes", headers, sent, "application/octet-stream");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "application/octet-stream");
  ASSERT_EQ(response->body.size(), sent.size());
  EXPECT_TRUE(std::equal(sent.rbegin(), sent.rend(), response->body.begin()));

  // A body of no bytes, and one sent in chunks without a length, are received whole as well.
  auto empty = c.Post("/__ipc/test_echo_bytes", headers, "", "application/octet-stream");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
  auto chunked = c.Post(
      "/__ipc/test_echo_bytes", headers,
      [&sent, offset = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        const std::size_t piece = std::min<std::size_t>(100000, sent.size() - offset);
        if (piece) sink.write(sent.data() + offset, piece);
        offset += piece;
        if (offset == sent.size()) sink.done();
        return true;
      },
      "application/octet-stream");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 200);
  ASSERT_EQ(chunked->body.size(), sent.size());
  EXPECT_TRUE(std::equal(sent.rbegin(), sent.rend(), chunked->body.begin()));
}

// A connection's bytes are received ahead of the request being served: calls that arrive in one
// write are all answered, in order, and none loses another's bytes. Their bodies go through the
// buffer the connection keeps, shrinking and growing again: each answer is its own body only.
TEST_F(OriginServerTest, CallsArrivingTogetherOnOneConnectionAreEachAnswered) {
  start();
  const std::string cookie = sign_in();
  std::string head = "POST /__ipc/test_echo_bytes HTTP/1.1\r\n";
  for (const auto& [name, value] : session_headers(cookie)) head += name + ": " + value + "\r\n";
  head += "Content-Type: application/octet-stream\r\n";
  const std::vector<std::string> bodies = {std::string(300000, 'a'), "xyz", std::string(400000, 'b') + "end"};
  std::string all;
  for (const auto& body : bodies) all += head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

  std::vector<std::string> answers;
  for (const auto& body : bodies) answers.emplace_back(body.rbegin(), body.rend());
  const std::string received = exchange(all, answers.back());
  // Each answer is a head of its own followed by exactly its reversed body.
  std::size_t at = 0;
  for (const auto& answer : answers) {
    ASSERT_EQ(received.compare(at, 12, "HTTP/1.1 200"), 0) << received.substr(at, 200);
    const auto head_end = received.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(received.substr(at, head_end - at).find("Content-Length: " + std::to_string(answer.size())),
              std::string::npos);
    EXPECT_EQ(received.compare(head_end + 4, answer.size(), answer), 0);
    at = head_end + 4 + answer.size();
  }
  EXPECT_EQ(at, received.size());
}

// The HTTP library refuses header lines over 8 KiB; a tus upload's metadata can be twice that. Such
// lines reach the handlers whole (the invoke key's, padded, is read from one), on a connection
// whose next request follows right behind; an overlong line the library frames the body by is
// still refused.
TEST_F(OriginServerTest, HeaderLinesLongerThanTheLibraryAllowsReachTheRequest) {
  start();
  const std::string cookie = sign_in();
  const auto call = [&](const std::string& extra) {
    std::string request = "POST /__ipc/desktop_info HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie + "\r\n";
    return request + extra + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  };
  const std::string key = server_->access().invoke_key();
  const std::string long_lines = "Upload-Metadata: tags " + std::string(20000, 'A') + "\r\n" +
                                 "X-Sonvella-Invoke-Key: " + key + std::string(9000, ' ') + "\r\n";
  const std::string answer = R"({"platform":"linux"})";
  const std::string received = exchange(call(long_lines) + call("X-Sonvella-Invoke-Key: " + key + "\r\n"), answer, 2);
  EXPECT_EQ(received.find("HTTP/1.1 200"), 0u) << received.substr(0, 200);
  const auto second = received.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_EQ(received.compare(second, 12, "HTTP/1.1 200"), 0) << received.substr(second, 200);
  EXPECT_TRUE(received.ends_with(answer));

  const std::string framed = "POST /__ipc/desktop_info HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie +
                             "\r\nX-Sonvella-Invoke-Key: " + key + "\r\nContent-Length: 2" + std::string(9000, ' ') +
                             "\r\n\r\n{}";
  EXPECT_EQ(exchange(framed, "\r\n\r\n").find("HTTP/1.1 400"), 0u);
}

// A refused request's body is read by no handler: it is dropped, so that the connection's next
// request (here a browser's navigation to a one-time address, as a tab left from the program's
// last run shares its connections with the new page) gets its own answer rather than a bare 400.
// A body of no announced length ends the connection after the refusal instead.
TEST_F(OriginServerTest, ARefusedRequestsBodyLeavesTheConnectionInStep) {
  start();
  const std::string cookie = sign_in();
  const auto entry_request = [&](const std::string& address) {
    return "GET " + address.substr(address.find('/', 8)) + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    const char* status;
  };
  const Case cases[] = {
      {"a stale session's call", "Host: " + host_ + "\r\nCookie: sonvella_session=0000\r\nContent-Type: application/json\r\n",
       R"({"driveId":"image:demo"})", "HTTP/1.1 403"},
      {"a foreign page's call", "Host: " + host_ + "\r\nCookie: " + cookie + "\r\nOrigin: http://evil.example\r\n",
       std::string(1 << 20, 'x'), "HTTP/1.1 403"},
      {"another host's card chunk", "Host: localhost\r\nContent-Type: application/octet-stream\r\n",
       std::string(3 << 20, 'y'), "HTTP/1.1 421"},
  };
  for (const auto& c : cases) {
    const std::string request = "POST /__ipc/fs_write_stream HTTP/1.1\r\n" + c.headers +
                                "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    const std::string received = exchange(request + entry_request(server_->access().spare_entry_address()), "\r\n\r\n", 2);
    EXPECT_EQ(received.find(c.status), 0u) << c.what << ": " << received.substr(0, 200);
    const auto second = received.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << c.what << ": " << received;
    EXPECT_EQ(received.compare(second, 12, "HTTP/1.1 303"), 0) << c.what << ": " << received.substr(second, 200);
  }

  const std::string spare = server_->access().spare_entry_address();
  const std::string chunked = "POST /__ipc/fs_write_stream HTTP/1.1\r\nHost: " + host_ +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  const std::string received = exchange(chunked + entry_request(spare), "(read to the end)");
  EXPECT_EQ(received.find("HTTP/1.1 403"), 0u) << received.substr(0, 200);
  EXPECT_NE(received.find("Connection: close"), std::string::npos) << received;
  EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << received;
  // The address the closed connection never served still opens the page once.
  EXPECT_EQ(exchange(entry_request(spare), "\r\n\r\n").find("HTTP/1.1 303"), 0u);
}

// An upload chunk goes on to the service as it arrives. One the service never takes (it can't be
// reached) is still read to its end before the answer, so the page, still sending, gets that
// answer, and the connection's next request is read from where it starts.
TEST_F(OriginServerTest, AnUploadChunkTheServiceNeverTookIsReadToItsEndBeforeTheAnswer) {
  test::ScopedEnv unreachable("SONVELLA_SERVER", "http://127.0.0.1:9");
  start();
  const std::string cookie = sign_in();
  const std::string chunk(1 << 20, 'x');
  const std::string patch = "PATCH /api/uploads/up1 HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie +
                            "\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\nContent-Type: application/offset+octet-stream\r\n"
                            "Content-Length: " + std::to_string(chunk.size()) + "\r\n\r\n" + chunk;
  const std::string call = "POST /__ipc/desktop_info HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie +
                           "\r\nX-Sonvella-Invoke-Key: " + server_->access().invoke_key() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const std::string answer = R"({"platform":"linux"})";
  const std::string received = exchange(patch + call, answer);
  EXPECT_EQ(received.find("HTTP/1.1 502"), 0u) << received.substr(0, 200);
  const auto second = received.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_EQ(received.compare(second, 12, "HTTP/1.1 200"), 0) << received.substr(second, 200);
  EXPECT_TRUE(received.ends_with(answer));
}

TEST_F(OriginServerTest, EventsArriveInOrder) {
  start();
  const std::string cookie = sign_in();
  std::promise<std::string> received;
  std::thread reader([&] {
    auto c = client();
    std::string text;
    bool done = false;
    c.Get("/__events", session_headers(cookie, false), [&](const char* data, std::size_t length) {
      text.append(data, length);
      if (!done && text.find("\"n\":49") != std::string::npos) {
        done = true;
        received.set_value(text);
        return false;
      }
      return true;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stream subscribes on connect
  std::vector<std::thread> emitters;
  for (int i = 0; i < 50; ++i) app_.emit("library", nlohmann::json{{"n", i}});
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string text = future.get();
  std::size_t last = 0;
  for (int i = 0; i < 50; ++i) {
    const auto at = text.find("{\"event\":\"library\",\"payload\":{\"n\":" + std::to_string(i) + "}}");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GE(at, last);
    last = at;
  }
  reader.join();
}

// A page that reloads leaves its event stream: the origin lets the stream's request thread go as
// soon as the connection closes, not at a later keep-alive write (the next in 15 s).
TEST_F(OriginServerTest, AClosedEventStreamFreesItsThreadAtOnce) {
  const std::string cookie = start_signed_in({.request_threads = 1, .queued_requests = 4});
  for (int round = 0; round < 3; ++round) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /__events HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie + "\r\n\r\n";
    ASSERT_EQ(::send(socket, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char head[512];
    ASSERT_GT(::recv(socket, head, sizeof head, 0), 0) << "the stream's head";
    EXPECT_NE(std::string_view(head, 12).find("200"), std::string_view::npos);
    ::close(socket);
    // The only request thread is free again well before the stream's next keep-alive.
    auto c = client();
    c.set_read_timeout(3);
    auto answer = c.Post("/__ipc/desktop_info", session_headers(cookie), "{}", "application/json");
    ASSERT_TRUE(answer) << "round " << round << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
  }
}

// A client asking one call after another on a kept-alive connection must not hold the only thread
// while another connection waits: its next answer closes the connection, and the waiting one is
// served then, not once the busy client pauses.
TEST_F(OriginServerTest, AKeptAliveConnectionLetsAWaitingOneIn) {
  const std::string cookie = start_signed_in({.request_threads = 1, .queued_requests = 4});
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, closed{0};
  std::thread busy([&] {
    auto c = client();
    c.set_keep_alive(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done && std::chrono::steady_clock::now() < until) {
      auto answer = c.Post("/__ipc/desktop_info", session_headers(cookie), "{}", "application/json");
      if (!answer || answer->status != 200) ++failures;
      else if (answer->get_header_value("Connection") == "close") ++closed;
    }
  });
  // The busy client has the thread before the other connection asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto c = client();
  c.set_read_timeout(5);
  auto answer = c.Post("/__ipc/desktop_info", session_headers(cookie), "{}", "application/json");
  done = true;
  busy.join();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_GE(closed.load(), 1);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(OriginServerTest, AFullPoolAnswers503) {
  const std::string cookie = start_signed_in({.request_threads = 1, .queued_requests = 0});
  // One request holds the only thread; the next finds the pool full. The thread may still be
  // finishing the sign-in's connection when the first call arrives (it is then refused with 503
  // too), so that call is repeated until the pool takes it.
  auto held = std::async(std::launch::async, [&]() -> int {
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto c = client();
      auto response = c.Post("/__ipc/hold", session_headers(cookie), "{}", "application/json");
      if (!response) ADD_FAILURE() << "hold: " << httplib::to_string(response.error());
      else if (response->status != 503 && response->status != 200) ADD_FAILURE() << "hold: " << response->status << " " << response->body;
      if (response && response->status != 503) return response->status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  });
  // Declared after `held`, so it lets the held call finish before `held` is waited for.
  const std::shared_ptr<void> release_on_exit(nullptr, [this](void*) { release_once(); });
  ASSERT_EQ(held_.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto c = client();
  auto busy = c.Get("/healthz", session_headers(cookie, false));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  release_once();
  EXPECT_EQ(held.get(), 200);
}

// The server percent-decodes header values, so a key holding "%" plus two hex digits would
// never match what the page sends back; hundreds of fresh keys show none is drawn.
// A second program on the port one listens on is told the port is taken (rather than sharing it,
// the system splitting the page's connections between them); once the first is gone, a program
// started again gets the port, with the last run's connections still lingering on it.
TEST_F(OriginServerTest, APortInUseIsTakenUntilItsProgramEnds) {
  start();
  const std::string cookie = sign_in();
  auto c = client();
  ASSERT_TRUE(c.Get("/healthz", session_headers(cookie)));
  OriginOptions same_port;
  same_port.host_name = test_page_host;
  same_port.port = server_->port();
  std::string error;
  EXPECT_EQ(OriginServer::start(app_, context_, dispatcher_, same_port, error), nullptr);
  EXPECT_EQ(error, "Sonvella couldn't open its local address: port " + std::to_string(same_port.port) + " is taken.");

  server_->stop();
  server_.reset();
  error.clear();
  server_ = OriginServer::start(app_, context_, dispatcher_, same_port, error);
  ASSERT_TRUE(server_) << error;
  EXPECT_EQ(server_->port(), same_port.port);
}

// A listener of another user on [::1] at a port (the address browsers try first for the page's
// name) makes the port taken: the origin never holds one loopback address without the other. With
// a port of its own instead, the origin answers on both.
TEST_F(OriginServerTest, APortHeldOnIpv6LoopbackByAnotherUserIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ::_exit(1);
    const std::uint16_t port = ntohs(address.sin6_port);
    (void)!::write(ready[1], &port, sizeof port);
    // Whatever reaches it would be the page's first address: it is sent back for the test to see.
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      char received[256];
      const ssize_t count = peer < 0 ? -1 : ::recv(peer, received, sizeof received, 0);
      if (count > 0) (void)!::write(ready[1], received, static_cast<std::size_t>(count));
      ::close(peer);
    }
  }
  ::close(ready[1]);
  // Ended however the test ends, so that nothing of it outlives the test.
  struct EndsWithTheTest {
    pid_t child;
    void end() {
      if (child <= 0) return;
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      child = 0;
    }
    ~EndsWithTheTest() { end(); }
  } other_user{other};
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

  OriginOptions options;
  options.host_name = test_page_host;
  options.port = port;
  std::string error;
  EXPECT_EQ(OriginServer::start(app_, context_, dispatcher_, options, error), nullptr);
  EXPECT_EQ(error, "Sonvella couldn't open its local address: port " + std::to_string(port) + " is taken.");

  options.free_port_if_taken = true;
  start(options);
  EXPECT_NE(server_->port(), port);
  // The entry address over ::1 reaches the origin, as a browser's first try would.
  httplib::Client over_ipv6("::1", static_cast<int>(server_->port()));
  const std::string entry = server_->access().entry_address();
  const auto entered = over_ipv6.Get(entry.substr(entry.find('/', 8)), with_host());
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->status, 303);

  other_user.end();
  char received[256];
  EXPECT_EQ(::read(ready[0], received, sizeof received), 0) << "the other user received a request";
  ::close(ready[0]);
}

// Calls one after another, as an open page makes them, are served by the thread that served the
// last one, not by each of the pool's threads in turn: each thread keeps its own heap and stack,
// and a page playing track after track grew the program by every thread's share. Each call waits
// until every thread is back waiting for work: on a busy machine the one that served the last call
// may not be yet when its answer arrives, and the next call then rightly goes to another.
TEST_F(OriginServerTest, CallsOneAfterAnotherKeepToFewThreads) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  table_.add({"note_thread", CommandForm::task, [&](App&, const CommandCall&) -> CommandResult {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                return {};
              }});
  OriginOptions options;
  options.request_threads = 8;
  const std::string cookie = start_signed_in(options);
  for (int call = 0; call < 30; ++call) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->idle_request_threads() < options.request_threads) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the request threads never all went back to wait";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto c = client();  // a connection of its own each time
    auto answer = c.Post("/__ipc/note_thread", session_headers(cookie), "{}", "application/json");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    ASSERT_EQ(answer->status, 200);
  }
  EXPECT_EQ(threads.size(), 1u);
}

// A stop doesn't wait for what the requests in flight wait for: a service that takes its time to
// answer a call the page made, or a page that stopped reading a large answer. Both end within a
// couple of seconds, so the program's end isn't held up by them.
TEST_F(OriginServerTest, AStopEndsCallsInFlightWithinSeconds) {
  httplib::Server slow_service;
  std::atomic<bool> asked{false}, service_done{false};
  slow_service.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    asked = true;
    for (int i = 0; i < 2400 && !service_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    response.set_content("late", "text/plain");
  });
  const int service_port = slow_service.bind_to_any_port("127.0.0.1");
  ASSERT_GT(service_port, 0);
  std::thread service_thread([&] { slow_service.listen_after_bind(); });
  const std::shared_ptr<void> end_service(nullptr, [&](void*) {
    service_done = true;
    slow_service.stop();
    service_thread.join();
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(service_port) + "/slow";
  table_.add({"ask_slow_service", CommandForm::task, [url](App&, const CommandCall&) -> CommandResult {
                HttpRequest request;
                request.url = url;
                auto answer = shared_http_agent().fetch(request);
                if (!answer) return std::unexpected(answer.error());
                return nlohmann::json(answer->body);
              }});
  table_.add({"large_answer", CommandForm::task, [](App&, const CommandCall&) -> CommandResult {
                return Bytes(std::size_t{64} << 20, 7);
              }});
  const std::string cookie = start_signed_in({});

  auto service_call = std::async(std::launch::async, [&] {
    auto c = client();
    c.set_read_timeout(30);
    return c.Post("/__ipc/ask_slow_service", session_headers(cookie), "{}", "application/json");
  });
  // A page that asks for a large answer and reads none of it.
  const int reader = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(reader, 0);
  const int small = 4096;
  ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::shared_ptr<void> close_reader(nullptr, [reader](void*) { ::close(reader); });
  const std::string request = "POST /__ipc/large_answer HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie +
                              "\r\nX-Sonvella-Invoke-Key: " + server_->access().invoke_key() +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(reader, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 200 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(asked) << "the call reached the service";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the large answer's writes fill the socket

  const auto stopping = std::chrono::steady_clock::now();
  server_->stop();
  const auto took = std::chrono::steady_clock::now() - stopping;
  // A stop that waited for them would take until the service call's 45 s without a byte gives up
  // (the service would take two minutes); the bound leaves a busy machine, where the stop itself
  // took 11 s under the sanitizers, ample room below that.
  EXPECT_LT(took, std::chrono::seconds(30))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The service's call failed rather than answering late; the program is ending either way.
  ASSERT_EQ(service_call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto answered = service_call.get();
  if (answered) EXPECT_NE(answered->body, "\"late\"");
}

TEST(OriginAccessKeys, InvokeKeysAreTwentyZ85CharactersWithoutPercent) {
  for (int i = 0; i < 500; ++i) {
    const OriginAccess access(test_page_host, 1);
    ASSERT_EQ(access.invoke_key().size(), 20u);
    ASSERT_EQ(access.invoke_key().find('%'), std::string::npos) << access.invoke_key();
  }
}

// A test beside the window takes an address of its own: each works once, and neither stops the other.
TEST(OriginAccessEntry, ASpareAddressWorksOnceBesideTheWindowsOwn) {
  OriginAccess access(test_page_host, 1);
  const auto enter = [&](const std::string& address) {
    const AccessRequest request{"GET", "/", address.substr(address.find("?") + 1), {{"Host", access.host()}}};
    const auto reply = access.check(request);
    return reply ? reply->status : 0;
  };
  const std::string window = access.entry_address();
  const std::string spare = access.spare_entry_address();
  ASSERT_NE(spare, window);
  EXPECT_EQ(enter(spare), 303);
  EXPECT_EQ(enter(spare), 403);
  EXPECT_EQ(enter(window), 303);
  EXPECT_EQ(enter(window), 403);
  EXPECT_EQ(enter(access.spare_entry_address()), 303);
}

// What a later start prints of the running instance's answer: only an entry address of the
// program's own form, never other text or terminal escapes.
TEST(OriginAccessEntry, OnlyEntryAddressesOfTheProgramsOwnFormArePrinted) {
  const OriginAccess access(test_page_host, 47811);
  EXPECT_TRUE(is_entry_address(access.entry_address()));
  const char* refused[] = {
      "http://sonvella.localhost:47811/?token=00ff",
      "http://0123456789abcdef0123456789abcdef.sonvella.localhost:47811/?token=00ff\x1b[2J",
      "http://0123456789abcdef0123456789abcdef.sonvella.localhost:47811/?token=00ff\n",
      "http://0123456789abcdef0123456789abcdef.sonvella.localhost:99999/?token=00ff",
      "http://0123456789abcdef0123456789abcdef.sonvella.localhost.evil:1/?token=00ff",
      "http://0123456789abcdef0123456789abcdef.sonvella.localhost:1/?token=",
      "https://0123456789abcdef0123456789abcdef.sonvella.localhost:1/?token=00ff",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(is_entry_address(text)) << text;
}

}  // namespace
}  // namespace sonvella

// The HTTP agent against real loopback peers: its identity, statuses as answers, redirects kept
// or followed, the body limit, both time limits, bodies both ways, and proxies from the
// environment in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

#include "common/http_agent.h"
#include "tests/common/loopback_http.h"

namespace sonvella {
namespace {

// The lookup answers null for every variable, so a proxy or time limit set on the machine that
// runs the tests doesn't reach these agents. Tests change single fields of the result before they
// build an agent from it.
HttpAgentConfig direct_config() {
  HttpAgentConfig config = http_agent_config([](const char*) -> const char* { return nullptr; });
  return config;
}

// Takes one connection, reads the request's head and answers with a head promising 100 bytes
// followed by only the first ten. Answers the connection, left open for the caller.
int answer_ten_of_a_hundred_bytes(int listener) {
  // Blocks until a connection comes or the listener is shut down. After a shutdown fd is -1, the
  // first read fails and ends the loop, and -1 is returned.
  const int fd = ::accept(listener, nullptr, nullptr);
  std::string request;
  char piece[4096];
  // The head may come in several pieces, so the blank line that ends it is looked for in
  // everything read so far, not just in the last piece.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::read(fd, piece, sizeof piece);
    if (count <= 0) break;
    request.append(piece, static_cast<std::size_t>(count));
  }
  // Ten bytes of body against a promised 100: a client has to take the answer as unfinished,
  // whether the connection then stays open or closes.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  (void)::write(fd, answer.data(), answer.size());
  return fd;
}

// A loopback peer whose one connection is answered with ten of a hundred bytes, then held open
// without another byte until the peer goes.
class StallingPeer {
 public:
  StallingPeer()
      : listener_(test::listen_loopback(0, port_)), thread_([this] {
          // The connection stays open and silent until the destructor sets the flag, which is
          // looked at every 10 ms. A close here would be a cut-off body instead of a stall.
          const int fd = answer_ten_of_a_hundred_bytes(listener_);
          while (!let_go_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          ::close(fd);
        }) {}
  ~StallingPeer() {
    // The flag must be set before the join, or the thread would keep its connection and never end.
    // The listener is closed only after the join, so the thread can't call accept on a number that
    // has been closed or given out again.
    let_go_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting, should no call have come
    thread_.join();
    ::close(listener_);
  }
  // The thread works on this object through its captured pointer, and the destructor closes the
  // listener, so there can be only one owner at a fixed address.
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  // Must stay above listener_: members are initialized in this order, and listen_loopback writes
  // the chosen port here. Declared later, it would be set back to 0.
  int port_ = 0;
  int listener_;
  std::atomic<bool> let_go_{false};
  // Must stay last, because the thread starts at once and reads listener_ and let_go_, which have
  // to be initialized by then.
  std::thread thread_;
};

// Routes are added before the server starts, though a test may add its own afterwards. Handlers
// run on the server's threads, so what they share with the test body is atomic or guarded by
// hang_mutex_.
class HttpAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.server.Get("/ua", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("User-Agent"), "text/plain");
    });
    // The digits in the path become the status: /status/404 answers 404 with "body of 404".
    server_.server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("body of " + std::string(request.matches[1]), "text/plain");
    });
    server_.server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/landing");
    });
    server_.server.Get("/landing", [this](const httplib::Request&, httplib::Response& response) {
      ++landings_;
      response.set_content("landed", "text/plain");
    });
    server_.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Content-Type") + "|" + request.body, "text/plain");
    });
    server_.server.Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Content-Type") + "|" + request.body, "text/plain");
    });
    server_.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(4 << 20, 'x'), "application/octet-stream");
    });
    // Sends nothing, not even a head, until TearDown releases it, so a client that asks here can
    // only run into one of its own time limits.
    server_.server.Get("/hang", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(hang_mutex_);
      hang_.wait(lock, [this] { return released_; });
      response.set_content("late", "text/plain");
    });
    server_.start();
  }
  // Runs before the fixture's members are destroyed, so a handler still waiting in /hang is woken
  // while the mutex and the condition variable exist. Setting the flag under the mutex keeps the
  // wake-up from falling between the handler's check and its sleep.
  void TearDown() override {
    {
      std::lock_guard lock(hang_mutex_);
      released_ = true;
    }
    hang_.notify_all();
  }

  test::LoopbackServer server_;
  std::atomic<int> landings_{0};
  std::mutex hang_mutex_;
  std::condition_variable hang_;
  bool released_ = false;
};

TEST_F(HttpAgentTest, SendsTheProgramsIdentity) {
  // The whole string is pinned, here and at the end of the test, so a change of the identity has
  // to be made in both places.
  EXPECT_EQ(http_user_agent(), "SonvellaDesktop/0.4.74 ( https://sonvella.com )");
  HttpAgent agent(direct_config());
  auto response = agent.fetch({.url = server_.url("/ua")});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "SonvellaDesktop/0.4.74 ( https://sonvella.com )");
}

TEST_F(HttpAgentTest, SharedAgentHasTheProgramsLimits) {
  const auto& config = shared_http_agent().config();
  EXPECT_EQ(config.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(config.total_timeout, std::chrono::seconds(900));
  EXPECT_EQ(config.user_agent, http_user_agent());
}

TEST_F(HttpAgentTest, EveryStatusIsAnAnswerAndRedirectsComeBackUnchanged) {
  HttpAgent agent(direct_config());
  // An error status is no failure of the call: the result holds a response with its status and
  // body, and judging it is left to the caller.
  for (int status : {404, 500, 503}) {
    auto response = agent.fetch({.url = server_.url("/status/" + std::to_string(status))});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "body of " + std::to_string(status));
  }
  auto redirect = agent.fetch({.url = server_.url("/redirect")});
  ASSERT_TRUE(redirect) << redirect.error();
  EXPECT_EQ(redirect->status, 302);
  // The server wrote "Location", so the lookup by a lower-case name also shows that case doesn't
  // matter.
  EXPECT_EQ(redirect->header("location"), "/landing");
  // Shows that the target wasn't even requested, not merely that its answer was left out.
  EXPECT_EQ(landings_, 0);
}

TEST_F(HttpAgentTest, RedirectsAreFollowedWhenAskedUpToTheLimit) {
  // /hops/N redirects to /hops/N-1; /hops/0 is the answer.
  server_.server.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // /hops/10 gives ten redirects and then the answer, which is exactly the limit set below.
    // /hops/11 needs one more.
    const int left = std::stoi(request.matches[1]);
    if (left == 0) return response.set_content("arrived", "text/plain");
    response.status = 307;
    response.set_header("Location", "/hops/" + std::to_string(left - 1));
    // Redirects carry a body of their own so that the test notices if any of it reaches the
    // caller's reader.
    response.set_content("a redirect's own body", "text/plain");
  });
  server_.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "ftp://127.0.0.1/file");
  });
  HttpAgentConfig config = direct_config();
  config.max_redirects = 10;
  HttpAgent agent(config);

  // Counts the calls of the head callback. It must end at 1: the ten 307 heads on the way are not
  // handed over, only that of the final answer.
  int heads = 0;
  std::string body;
  auto ten = agent.send({.url = server_.url("/hops/10")},
                        [&heads](const HttpResponseHead& head) {
                          ++heads;
                          EXPECT_EQ(head.status, 200);
                          return true;
                        },
                        [&body](std::string_view data) {
                          body.append(data);
                          return true;
                        });
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(body, "arrived");

  // Going past the limit is an error, not a return of the last 307.
  EXPECT_FALSE(agent.fetch({.url = server_.url("/hops/11")}));
  // One redirect is well within the limit, so it is the ftp address that makes this fail.
  EXPECT_FALSE(agent.fetch({.url = server_.url("/to-ftp")}));
  // A request may ask for its own limit, none included.
  EXPECT_TRUE(agent.fetch({.url = server_.url("/hops/11"), .max_redirects = 11}));
  // With 0 redirects are not followed at all, and the 307 itself is the answer. That differs from
  // a limit above 0 that is passed, which fails.
  auto kept = agent.fetch({.url = server_.url("/hops/1"), .max_redirects = 0});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->status, 307);
}

TEST_F(HttpAgentTest, CredentialsStayWithTheFirstServer) {
  // A second server, so following the redirect leaves the one the credentials were given for.
  test::LoopbackServer other;
  std::mutex mutex;
  std::vector<std::string> seen;
  other.server.Get("/image", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    seen.push_back(request.get_header_value("Authorization") + "|" + request.get_header_value("Cookie"));
    response.set_content("image", "text/plain");
  });
  other.start();
  const std::string target = other.url("/image");
  server_.server.Get("/elsewhere", [&target](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", target);
  });
  HttpAgent agent(direct_config());
  auto response = agent.fetch({.url = server_.url("/elsewhere"),
                               .headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=secret"}},
                               .max_redirects = 10});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "image");
  std::lock_guard lock(mutex);
  // A missing header reads as an empty string, so "|" means that neither header arrived. The
  // single entry also shows that the target was asked just once.
  EXPECT_EQ(seen, std::vector<std::string>{"|"});
}

TEST_F(HttpAgentTest, BodyPastTheLimitStopsTheTransfer) {
  HttpAgentConfig config = direct_config();
  // 1 << 20 is 1048576 bytes, a quarter of the 4194304 that /big sends.
  config.max_body_bytes = 1 << 20;
  HttpAgent agent(config);
  std::uint64_t received = 0;
  auto big = agent.send({.url = server_.url("/big")}, nullptr, [&received](std::string_view data) {
    received += data.size();
    return true;
  });
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "The answer is too large");
  // The reader is never handed more than the limit, even though the transfer fails only once the
  // answer proves too large.
  EXPECT_LE(received, 1u << 20);
  // Exactly at the limit is fine; a request may lift it.
  EXPECT_TRUE(agent.fetch({.url = server_.url("/big"), .max_body_bytes = 4 << 20}));
  // One byte less than the body, 4194303, is already too little. The request's own limit replaces
  // the config's in both calls.
  EXPECT_FALSE(agent.fetch({.url = server_.url("/big"), .max_body_bytes = (4 << 20) - 1}));
}

TEST_F(HttpAgentTest, BodiesGoOutAsGivenAndComeBackInPieces) {
  HttpAgent agent(direct_config());
  auto posted = agent.fetch({.method = "POST", .url = server_.url("/echo"),
                             .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1})"});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->body, R"(application/json|{"a":1})");

  // A streamed body, without a length: sent chunked, and no form type is invented for it.
  std::string source = std::string(100000, 'b');
  std::size_t offset = 0;
  HttpRequest put{.method = "PUT", .url = server_.url("/echo")};
  // Called again and again for the next piece: it fills at most size bytes and returns how many it
  // wrote. Once offset reaches the end it returns 0, which ends the body.
  put.body_source = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, source.size() - offset);
    std::memcpy(buffer, source.data() + offset, n);
    offset += n;
    return n;
  };
  auto uploaded = agent.fetch(put);
  ASSERT_TRUE(uploaded) << uploaded.error();
  // Nothing stands before the bar, so no Content-Type was sent, and all 100000 bytes arrived in
  // order.
  EXPECT_EQ(uploaded->body, "|" + source);

  // The reader may stop a download part-way.
  std::size_t received = 0;
  int heads = 0;
  auto stopped = agent.send({.url = server_.url("/big")},
                            [&](const HttpResponseHead& head) { return ++heads, head.status == 200; },
                            [&](std::string_view data) { return (received += data.size()) < 100000; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The transfer was stopped");
  EXPECT_EQ(heads, 1);
  // The piece that crosses 100000 is still counted, so the exact number depends on the piece size.
  // Only stopping before the whole 4 MiB is certain.
  EXPECT_LT(received, std::size_t(4 << 20));
}

TEST_F(HttpAgentTest, CallThatOutlivesItsLimitFails) {
  HttpAgentConfig config = direct_config();
  // Far below the standard idle limit, which is at least 30 seconds, so it must be the whole-call
  // limit that ends this call.
  config.total_timeout = std::chrono::milliseconds(300);
  HttpAgent agent(config);
  auto response = agent.fetch({.url = server_.url("/hang")});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST_F(HttpAgentTest, ConnectionThatIsNeverAcceptedFailsAtTheConnectLimit) {
  // A listener whose queue is full drops further connection attempts unanswered.
  int port = 0;
  const int listener = test::listen_loopback(0, port);
  std::vector<int> fillers;
  // Nobody calls accept, so these connections stay in the queue and use up its room before the
  // agent tries.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once. A blocking one would itself hang as soon as the
    // queue is full.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept open until the end of the test, since each holds its place in the queue while the agent
    // waits.
    fillers.push_back(fd);
  }
  HttpAgentConfig config = direct_config();
  config.connect_timeout = std::chrono::milliseconds(300);
  HttpAgent agent(config);
  const auto start = std::chrono::steady_clock::now();
  auto response = agent.fetch({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(response);
  // The whole-call limit is still 900 s: only the connect limit can have ended this call so soon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Without its first letter the word matches both "Timeout" and "timeout".
  EXPECT_NE(response.error().find("imeout"), std::string::npos) << response.error();
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(HttpAgentTest, PulledBodyArrivesWholeInTheReadersPieces) {
  HttpAgentConfig config = direct_config();
  // Not needed for /big. It lets the open of /redirect below go on to /landing.
  config.max_redirects = 10;
  HttpAgent agent(config);
  auto answer = agent.open({.url = server_.url("/big")});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  std::string body;
  char piece[70000];
  for (;;) {
    // A read may return less than the buffer holds, so only a count of 0 means the end, and a
    // failure is a separate result. With 70000 bytes at most per read, the 4194304 bytes take at
    // least 60 reads.
    auto count = answer->body->read(piece, sizeof piece);
    ASSERT_TRUE(count) << count.error();
    if (*count == 0) break;
    body.append(piece, *count);
  }
  EXPECT_EQ(body, std::string(4 << 20, 'x'));
  // 99 stands in for a failure, so an error after the end can't pass for the expected 0.
  EXPECT_EQ(answer->body->read(piece, sizeof piece).value_or(99), 0u);  // the end stays the end

  auto redirected = agent.open({.url = server_.url("/redirect")});
  ASSERT_TRUE(redirected) << redirected.error();
  EXPECT_EQ(redirected->status, 200);
  EXPECT_EQ(landings_, 1);
}

TEST_F(HttpAgentTest, PulledBodyWithoutBytesForTheIdleLimitFails) {
  HttpAgentConfig config = direct_config();
  config.idle_timeout = std::chrono::milliseconds(300);
  HttpAgent agent(config);
  // No head ever comes, so open itself fails and there is no reader to ask.
  auto answer = agent.open({.url = server_.url("/hang")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server stopped answering (nothing came for 0.3 seconds)");
}

// A sign-in whose answer stops after a few bytes: the call gives up at the idle limit, not at the
// whole-call limit, and says that the server stopped answering.
TEST_F(HttpAgentTest, CallWhoseAnswerStopsMidwayFailsAtTheIdleLimit) {
  // Declared before the agent and so destroyed after it: the connection stays open for as long as
  // the agent exists.
  const StallingPeer peer;
  HttpAgentConfig config = direct_config();
  config.idle_timeout = std::chrono::milliseconds(300);
  config.total_timeout = std::chrono::seconds(20);  // what a call without the idle limit would meet
  HttpAgent agent(config);
  // The head and ten bytes do arrive, yet the call fails as a whole instead of returning the part
  // that came.
  auto answer = agent.fetch({.method = "POST", .url = peer.url("/api/auth/device"), .body = R"({"login":"ada"})"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server stopped answering (nothing came for 0.3 seconds)");
}

TEST(HttpAgentConfig, IdleLimitIsUnderAMinuteUnlessTestsShortenIt) {
  struct Case {
    const char* setting;
    std::chrono::milliseconds idle;
  };
  const auto standard = http_agent_config([](const char*) -> const char* { return nullptr; }).idle_timeout;
  EXPECT_GE(standard, std::chrono::seconds(30));
  EXPECT_LE(standard, std::chrono::seconds(60));
  // Only a positive whole number of milliseconds counts. Zero, a negative number, an empty text or
  // one with a unit leaves the standard limit: "2s" is not read as 2.
  for (const Case& c : {Case{"1500", std::chrono::milliseconds(1500)}, Case{"0", standard}, Case{"-5", standard},
                        Case{"2s", standard}, Case{"", standard}}) {
    const auto config = http_agent_config([&c](const char* name) -> const char* {
      return std::string_view(name) == "SONVELLA_HTTP_IDLE_MS" ? c.setting : nullptr;
    });
    EXPECT_EQ(config.idle_timeout, c.idle) << c.setting;
  }
}

TEST_F(HttpAgentTest, PulledBodyCutShortWithItsHeadIsAnAnswerWhoseReaderFails) {
  // The head, part of the body and the close in one go: the transfer ends as the head comes.
  int port = 0;
  const int listener = test::listen_loopback(0, port);
  std::thread peer([listener] { ::close(answer_ten_of_a_hundred_bytes(listener)); });
  HttpAgent agent(direct_config());
  auto answer = agent.open({.url = "http://127.0.0.1:" + std::to_string(port) + "/cut"});
  // Joined before the first ASSERT, because a failing one returns from the test, and destroying a
  // thread not yet joined ends the program.
  peer.join();
  ::close(listener);
  // Open succeeds because the head came whole. That the body is cut short is told by the reader
  // later, so callers must check each read.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  std::string body;
  char piece[64];
  for (;;) {
    auto count = answer->body->read(piece, sizeof piece);
    // The loop may end only here: the ten bytes come first, then an error. A count of 0 would pass
    // a partial body off as complete.
    if (!count) {
      EXPECT_NE(count.error().find("remaining"), std::string::npos) << count.error();
      break;
    }
    ASSERT_NE(*count, 0u) << "a body cut short read as whole";
    body.append(piece, *count);
  }
  EXPECT_EQ(body, "0123456789");
}

// A service that stalls in the middle of a body: a read told to look for a stop gives up after the
// stop instead of at the idle limit, and the bytes before the stall still came.
TEST_F(HttpAgentTest, PulledBodyThatStallsGivesUpSoonAfterAStop) {
  const StallingPeer peer;
  HttpAgentConfig config = direct_config();
  config.idle_timeout = std::chrono::seconds(30);
  HttpAgent agent(config);
  auto answer = agent.open({.url = peer.url("/stall")});
  ASSERT_TRUE(answer) << answer.error();
  std::atomic<bool> stopped{false};
  const std::function<bool()> stop_asked = [&stopped] { return stopped.load(); };
  char piece[64];
  // Returns the ten bytes at hand without waiting to fill the 64 asked for.
  auto first = answer->body->read(piece, sizeof piece, stop_asked);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::string(piece, *first), "0123456789");
  // Sets the flag while the second read is already waiting, so that read has to look at stop_asked
  // again during its wait, not just when it begins.
  std::thread stopper([&stopped] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopped = true;
  });
  auto stalled = answer->body->read(piece, sizeof piece, stop_asked);
  stopper.join();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Stopped");  // not the idle limit's failure, 30 s on
}

TEST(HttpAgentConfig, ProxyComesFromTheFirstVariableSet) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    Environment environment;
    std::optional<std::string> proxy;
    std::string no_proxy;
  };
  // Together the cases fix the order ALL_PROXY, all_proxy, HTTPS_PROXY or https_proxy, HTTP_PROXY,
  // http_proxy. A variable set to an empty text is passed over, and NO_PROXY goes before no_proxy.
  const std::vector<Case> cases = {
      {{}, std::nullopt, ""},
      {{{"http_proxy", "h"}, {"HTTPS_PROXY", "S"}}, "S", ""},
      {{{"ALL_PROXY", "A"}, {"all_proxy", "a"}, {"HTTPS_PROXY", "S"}}, "A", ""},
      {{{"all_proxy", "a"}, {"HTTPS_PROXY", "S"}}, "a", ""},
      {{{"https_proxy", "s"}, {"HTTP_PROXY", "H"}}, "s", ""},
      {{{"HTTP_PROXY", "H"}, {"http_proxy", "h"}}, "H", ""},
      {{{"http_proxy", "h"}}, "h", ""},
      {{{"ALL_PROXY", ""}, {"https_proxy", "s"}}, "s", ""},
      {{{"NO_PROXY", "a.b"}, {"no_proxy", "c.d"}}, std::nullopt, "a.b"},
      {{{"no_proxy", "c.d"}}, std::nullopt, "c.d"},
  };
  for (const auto& c : cases) {
    const auto config = http_agent_config([&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(config.proxy, c.proxy);
    EXPECT_EQ(config.no_proxy, c.no_proxy);
  }
}

TEST_F(HttpAgentTest, RequestsGoThroughTheProxyUnlessTheHostIsExempt) {
  test::LoopbackProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::map<std::string, std::string> environment = {{"HTTPS_PROXY", proxy_url}};
  HttpAgent agent(http_agent_config([&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  }));

  // An https address is tunnelled with CONNECT (the loopback server speaks no TLS, so the
  // handshake then fails: the certificate check is never skipped).
  const std::string target = "127.0.0.1:" + std::to_string(server_.port());
  auto tunnelled = agent.fetch({.url = "https://" + target + "/ua"});
  // Fails at the handshake, but the CONNECT line checked below shows that the request went by way
  // of the proxy.
  EXPECT_FALSE(tunnelled);
  // A plain http address goes to the proxy too (HTTPS_PROXY serves every request).
  auto forwarded = agent.fetch({.url = server_.url("/ua")});
  ASSERT_TRUE(forwarded) << forwarded.error();
  EXPECT_EQ(forwarded->body, "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "CONNECT " + target + " HTTP/1.1");
  // A forwarded request names the full address instead of just the path, which is how a proxy
  // learns where to send it.
  EXPECT_EQ(requests[1], "GET " + server_.url("/ua") + " HTTP/1.1");

  // Listed in NO_PROXY: straight to the server.
  HttpAgentConfig exempt = agent.config();
  // The copied config still holds the proxy, so the exemption alone makes the difference. The host
  // is second in the list, which shows that each entry counts.
  exempt.no_proxy = "example.org,127.0.0.1";
  HttpAgent direct(exempt);
  auto response = direct.fetch({.url = server_.url("/ua")});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, http_user_agent());
  // Still the two requests from before: the exempt one never touched the proxy.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
}  // namespace sonvella

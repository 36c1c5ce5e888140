/*
 * Checks how byte ranges of a file on disk are answered, and how small text helpers treat headers,
 * error bodies and page addresses. The file tests share a fixture that writes a patterned 10 MiB
 * file and an empty one to a temporary folder, then call serve_local_file directly with a path and
 * an optional range, no server in between. The other tests are plain calls on strings and header
 * lists. One 4 MiB cap (4194304 bytes) shows up twice: as the largest body served, and as the end
 * written into a rewritten Range header.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>

#include "apps/desktop/service/local_reply.h"

namespace sonvella {
namespace {

std::string header(const LocalReply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers)
    if (n == name) return v;
  return "<none>";
}

class ServeLocalFileTest : public ::testing::Test {
 protected:
  // Runs before each test. The stream for the large file is closed when this returns, so its last
  // bytes are on disk before the test body reads them.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("sonvella-reply-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    big_ = folder_ / "track.flac";
    std::ofstream out(big_, std::ios::binary);
    // Byte i is i % 251, so content tells position: byte 250 is 250, byte 251 is 0 again.
    for (std::size_t i = 0; i < 10485760; ++i) out.put(static_cast<char>(i % 251));
    std::ofstream(folder_ / "empty.mp3").close();
  }
  // The folder name depends only on the process id, so tests in one process reuse it; a pipe left
  // behind would make a later mkfifo fail.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_, big_;
};

TEST_F(ServeLocalFileTest, RangesAreCappedAndAnswered) {
  struct Case {
    std::optional<std::string> range;
    std::uint16_t status;
    std::string content_range;
    std::size_t body_size;
  };
  // Ends are inclusive: a start of 100 with the cap gives 100 + 4194304 - 1 = 4194403, and
  // 10485700 to the last byte 10485759 is 60 bytes. A start equal to the size is already past the
  // end, hence 416.
  const std::vector<Case> cases = {
      {std::nullopt, 206, "bytes 0-4194303/10485760", 4194304},
      {"bytes=100-", 206, "bytes 100-4194403/10485760", 4194304},
      {"bytes=0-99", 206, "bytes 0-99/10485760", 100},
      {"bytes=10485700-", 206, "bytes 10485700-10485759/10485760", 60},
      {"bytes=10485760-", 416, "bytes */10485760", 0},
      {"bytes=-500", 206, "bytes 0-4194303/10485760", 4194304},       // suffix: as no range
      {"bytes=0-1,5-6", 206, "bytes 0-4194303/10485760", 4194304},    // list: as no range
      {"bytes=100-50", 206, "bytes 0-4194303/10485760", 4194304},     // reversed: as no range
      {"bytes=18446744073709551615-", 416, "bytes */10485760", 0},    // no wrap near 2^64
      {"items=0-5", 206, "bytes 0-4194303/10485760", 4194304},
  };
  for (const auto& c : cases) {
    const auto reply = serve_local_file(big_, c.range);
    EXPECT_EQ(reply.status, c.status) << c.range.value_or("none");
    EXPECT_EQ(header(reply, "Content-Range"), c.content_range) << c.range.value_or("none");
    EXPECT_EQ(reply.body.size(), c.body_size) << c.range.value_or("none");
  }
  const auto reply = serve_local_file(big_, "bytes=251-252");
  EXPECT_EQ(header(reply, "Content-Type"), "audio/flac");
  EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
  // The length is given because the text starts with a zero byte; without it the expected string
  // would be empty.
  EXPECT_EQ(reply.body, std::string("\0\1", 2));
}

TEST_F(ServeLocalFileTest, MissingAndEmptyFiles) {
  EXPECT_EQ(serve_local_file(folder_ / "nope.mp3", std::nullopt).status, 404);
  EXPECT_EQ(serve_local_file(folder_ / "nope.mp3", std::nullopt).body, "Gone");
  const auto empty = serve_local_file(folder_ / "empty.mp3", std::nullopt);
  // An empty copy has no audio to answer with: the player is told it couldn't be read.
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "Couldn't read the offline copy");
  // With a size of 0 even start 0 is past the end, so a range gets 416 where the same file without
  // one gets 500.
  const auto ranged = serve_local_file(folder_ / "empty.mp3", "bytes=0-");
  EXPECT_EQ(ranged.status, 416);
  EXPECT_EQ(header(ranged, "Content-Range"), "bytes */0");
}

// A named pipe where a song was answers at once: its open would otherwise wait for a writer.
TEST_F(ServeLocalFileTest, ANamedPipeIsRefusedWithoutWaiting) {
  const auto pipe = folder_ / "pipe.flac";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto reply = std::async(std::launch::async, [&] { return serve_local_file(pipe, std::nullopt); });
  // A future from std::async waits for its task when destroyed, so leaving through FAIL with the
  // open still stuck would hang the test; the write end is opened first.
  if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets the stuck open go
    FAIL() << "the request waited in its open";
  }
  const auto answered = reply.get();
  EXPECT_EQ(answered.status, 404);
  EXPECT_EQ(answered.body, "This isn't a regular file");
}

TEST(LocalReply, ErrorReplyIsCompactWithCodeFirst) {
  const auto reply = error_reply(401, "Sign in to your server again.", "signed_out");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(header(reply, "Content-Type"), "application/json; charset=utf-8");
  // Compared as one string, so key order and the absence of spaces count too.
  EXPECT_EQ(reply.body, R"({"code":"signed_out","error":"Sign in to your server again."})");
  EXPECT_EQ(header(text_reply(404, "Not found"), "Content-Type"), "text/plain; charset=utf-8");
}

TEST(LocalReply, CapRangeHeader) {
  // An open or unreadable end becomes start + 4194303, so 5 gives 4194308; near 2^64 the end stays
  // at the maximum instead of wrapping below the start. Suffixes, lists and other units come back
  // unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"  bytes=5-x  ", "bytes=5-4194308"},
      {"bytes=5-", "bytes=5-4194308"},
      {"bytes=0-10", "bytes=0-10"},
      {"bytes=0-99999999", "bytes=0-4194303"},
      {"bytes=+7-", "bytes=7-4194310"},
      {"bytes=-5", "bytes=-5"},
      {"bytes=a-5", "bytes=a-5"},
      {"bytes=0-1,2-3", "bytes=0-1,2-3"},
      {"items=0-5", "items=0-5"},
      {"bytes=18446744073709551615-", "bytes=18446744073709551615-18446744073709551615"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(cap_range_header(input), expected) << input;
}

TEST(LocalReply, RequestHeaderHelpers) {
  EXPECT_EQ(parse_range_header({{"Range", "bytes=0-5"}}), "bytes=0-5");
  EXPECT_EQ(parse_range_header({{"range", "bytes=\xc3\xa9"}}), std::nullopt);
  EXPECT_EQ(parse_range_header({{"accept", "x"}}), std::nullopt);
  // Credentials are dropped, and so is a Range whose value has a byte outside ASCII; the rest
  // keeps its order and spelling.
  const auto kept = forward_request_headers(
      {{"Cookie", "a=b"}, {"Authorization", "Bearer x"}, {"Upload-Offset", "5"}, {"Accept", "*/*"}, {"Range", "bytes=\x80"}});
  EXPECT_EQ(kept, (HeaderList{{"Upload-Offset", "5"}, {"Accept", "*/*"}}));
}

TEST(LocalReply, AppOrigin) {
  // This install's page host; every other name under the shared suffix is someone else's.
  constexpr std::string_view page_host = "0123456789abcdef0123456789abcdef.sonvella.localhost";
  // The host must match whole, ignoring case: a label in front, a longer ending or the bare shared
  // suffix is refused, while a port makes no difference.
  const std::pair<const char*, bool> cases[] = {
      {"http://0123456789abcdef0123456789abcdef.sonvella.localhost/albums", true},
      {"http://0123456789abcdef0123456789abcdef.sonvella.localhost:47811/?x=1", true},
      {"https://0123456789ABCDEF0123456789abcdef.SONVELLA.localhost/", true},
      {"sonvella://localhost/", true},
      {"about:blank", true},
      {"http://sonvella.localhost/albums", false},
      {"http://sonvella.localhost:47811/", false},
      {"http://fedcba9876543210fedcba9876543210.sonvella.localhost/", false},
      {"http://x.0123456789abcdef0123456789abcdef.sonvella.localhost/", false},
      {"http://localhost/", false},
      {"sonvella://other/", false},
      {"http://0123456789abcdef0123456789abcdef.sonvella.localhost.evil.com/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_app_origin(url, page_host), expected) << url;
}

}  // namespace
}  // namespace sonvella

// The media cache: real range fetches against the fake service over loopback (counted in its
// request log), and a scripted in-process service for the memory cap, shared waits and clearing.
#include <atomic>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/desktop/service/media/media_cache.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t long_track_size = 10485760;  // trk1 of the fake

// The fake's media bytes: byte i of a track is (i * 7 + length of its id) mod 251.
bool holds_track_bytes(const std::string& body, std::string_view id, std::uint64_t from) {
  for (std::uint64_t i = 0; i < body.size(); ++i)
    if (static_cast<unsigned char>(body[i]) != ((from + i) * 7 + id.size()) % 251) return false;
  return true;
}

std::optional<std::string> header_of(const ServerAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (iequals_ascii(key, name)) return value;
  return std::nullopt;
}

class MediaCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(device_sign_in(*service.app, fake.base(), "ada", "correct horse").status, 200);
    session = load_session(*service.app);
    ASSERT_TRUE(session);
    fake.reset();
  }
  void TearDown() override { cache.wait_for_fetches(); }

  std::optional<MediaOutcome> stream(const std::string& range, const std::string& path = "/api/stream/trk1") {
    return cache.media_stream(fake.base(), path, {{"Range", range}}, session, range);
  }
  // The Range of every logged request, in order, once all fetches are done.
  std::vector<std::string> fetched_ranges() {
    cache.wait_for_fetches();
    std::vector<std::string> ranges;
    for (const auto& entry : fake.log()) ranges.push_back(FakeKestle::header(entry, "range").value_or("(none)"));
    return ranges;
  }

  FakeKestle fake;
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  ServiceApp service;
  std::optional<Session> session;
  MediaCache cache;
};

TEST_F(MediaCacheTest, FirstOpenRangeFetchesSmallThenReadsAhead) {
  const auto outcome = stream("bytes=0-");
  ASSERT_TRUE(outcome && *outcome);
  const ServerAnswer& answer = **outcome;
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body.size(), 262144u);
  EXPECT_TRUE(holds_track_bytes(answer.body, "trk1", 0));
  EXPECT_EQ(header_of(answer, "content-range"), "bytes 0-262143/10485760");
  EXPECT_EQ(header_of(answer, "content-type"), "audio/mpeg");
  EXPECT_EQ(fetched_ranges(), (std::vector<std::string>{"bytes=0-262143", "bytes=262144-786431"}));
  // The fetches carry the device's token like any other request to the service.
  EXPECT_EQ(FakeKestle::header(fake.log().at(0), "authorization"), "Bearer " + session->token);
}

TEST_F(MediaCacheTest, ContinuousListenGrowsFetchesToFourMebibytes) {
  std::uint64_t position = 0;
  while (position < long_track_size) {
    const auto outcome = stream(fmt::format("bytes={}-", position));
    ASSERT_TRUE(outcome && *outcome);
    ASSERT_EQ((*outcome)->status, 206);
    ASSERT_TRUE(holds_track_bytes((*outcome)->body, "trk1", position));
    position += (*outcome)->body.size();
    cache.wait_for_fetches();  // a player reads slower than loopback delivers
  }
  EXPECT_EQ(fetched_ranges(), (std::vector<std::string>{"bytes=0-262143", "bytes=262144-786431",
                                                        "bytes=786432-1835007", "bytes=1835008-3932159",
                                                        "bytes=3932160-8126463", "bytes=8126464-10485759"}));
}

TEST_F(MediaCacheTest, ClosedRangesAreCappedAndWaitUntilComplete) {
  const auto large = stream("bytes=0-9999999");
  ASSERT_TRUE(large && *large);
  EXPECT_EQ((*large)->body.size(), 4194304u);
  EXPECT_EQ(header_of(**large, "content-range"), "bytes 0-4194303/10485760");
  EXPECT_TRUE(holds_track_bytes((*large)->body, "trk1", 0));

  const auto backwards = stream("bytes=100-50");
  ASSERT_TRUE(backwards && *backwards);
  EXPECT_EQ(header_of(**backwards, "content-range"), "bytes 100-100/10485760");
  EXPECT_EQ((*backwards)->body.size(), 1u);
}

TEST_F(MediaCacheTest, NearTheEndFetchesStopAtTheLastByte) {
  const auto outcome = stream("bytes=10485000-");
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(header_of(**outcome, "content-range"), "bytes 10485000-10485759/10485760");
  // The total is unknown until the first answer, so the first fetch asks a little past the end.
  EXPECT_EQ(fetched_ranges(), std::vector<std::string>{"bytes=10485000-10747143"});
  EXPECT_FALSE(stream("bytes=10485760-")) << "a start at the total is not handled";
}

TEST_F(MediaCacheTest, RangesItCannotServeAreNotHandled) {
  for (const char* range : {"bytes=-500", "bytes=0-1,5-9", "items=0-", "Bytes=0-", "bytes=x-", "bytes=5"})
    EXPECT_FALSE(stream(range)) << range;
  EXPECT_TRUE(fetched_ranges().empty());
}

TEST_F(MediaCacheTest, ASeekIntoAGapStartsSmallAndResetsTheGrowth) {
  ASSERT_TRUE(stream("bytes=0-"));
  cache.wait_for_fetches();
  fake.reset();
  const auto seek = stream("bytes=5000000-");
  ASSERT_TRUE(seek && *seek);
  EXPECT_TRUE(holds_track_bytes((*seek)->body, "trk1", 5000000));
  EXPECT_EQ(fetched_ranges(), (std::vector<std::string>{"bytes=5000000-5262143", "bytes=5262144-5786431"}));
}

TEST_F(MediaCacheTest, ServiceAnswersOtherThanUsableRangesArePassedOnAndNotKept) {
  fake.fault({{"path", "/api/stream/trk2"}, {"actions", {{{"asStatus", 200}}}}});
  const auto whole = stream("bytes=0-", "/api/stream/trk2");
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->status, 200);
  const auto missing = stream("bytes=0-", "/api/stream/nothing");
  ASSERT_TRUE(missing && *missing);
  EXPECT_EQ((*missing)->status, 404);
  // Nothing was kept: the next request asks the service again.
  const auto again = stream("bytes=0-", "/api/stream/trk2");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->status, 206);
  EXPECT_EQ(fetched_ranges().size(), 3u);
}

TEST_F(MediaCacheTest, UnreachableServiceGivesAFailureText) {
  const std::string closed = fake.base();
  fake.stop();
  const auto outcome = cache.media_stream(closed, "/api/stream/trk1", {}, session, "bytes=0-");
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_FALSE(outcome->error().empty());
  EXPECT_EQ(outcome->error().find(session->token), std::string::npos);
}

TEST_F(MediaCacheTest, AFourthStreamPushesOutTheLeastRecentlyUsed) {
  for (const char* path : {"/api/stream/a", "/api/stream/b", "/api/stream/c"}) ASSERT_TRUE(stream("bytes=0-", path));
  ASSERT_TRUE(stream("bytes=0-", "/api/stream/a"));  // b is now the least recently used
  ASSERT_TRUE(stream("bytes=0-", "/api/stream/d"));
  EXPECT_EQ(cache.stream_keys(), (std::vector<std::string>{"/api/stream/a", "/api/stream/c", "/api/stream/d"}));
  cache.clear_media_cache();
  EXPECT_TRUE(cache.stream_keys().empty());
}

// A scripted service of one long stream whose byte i is i mod 256; it counts and logs its fetches.
struct ScriptedService {
  static constexpr std::uint64_t total = 64 * 1048576;
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fetches;
  std::latch* hold = nullptr;  // when set, every fetch waits for it

  MediaFetcher fetcher() {
    return [this](const std::string&, const std::string&, const HeaderList& headers, const std::optional<Session>&) {
      if (hold) hold->wait();
      std::uint64_t start = 0, end = 0;
      for (const auto& [name, value] : headers)
        if (name == "range") std::sscanf(value.c_str(), "bytes=%lu-%lu", &start, &end);
      {
        std::lock_guard lock(mutex);
        fetches.emplace_back(start, end);
      }
      ServerAnswer answer{206, {{"content-type", "audio/flac"}}, {}};
      answer.headers.emplace_back("content-range", fmt::format("bytes {}-{}/{}", start, end, total));
      for (std::uint64_t i = start; i <= end; ++i) answer.body.push_back(static_cast<char>(i % 256));
      return MediaOutcome(std::move(answer));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return fetches.size();
  }
};

bool holds_counting_bytes(const std::string& body, std::uint64_t from) {
  for (std::uint64_t i = 0; i < body.size(); ++i)
    if (static_cast<unsigned char>(body[i]) != (from + i) % 256) return false;
  return true;
}

TEST(MediaCacheMemory, KeepsAboutTwentyFourMebibytesAndDropsWhatLiesFarthestBehind) {
  ScriptedService service;
  MediaCache cache(service.fetcher());
  std::uint64_t position = 0;
  while (position < 40 * 1048576) {
    const auto outcome = cache.media_stream("http://service", "/s", {}, std::nullopt, fmt::format("bytes={}-", position));
    ASSERT_TRUE(outcome && *outcome);
    ASSERT_TRUE(holds_counting_bytes((*outcome)->body, position));
    position += (*outcome)->body.size();
    cache.wait_for_fetches();
  }
  // Recent data is still in memory: nothing is fetched for it, at most a read-ahead beyond it.
  const std::size_t after = service.count();
  const auto recent = cache.media_stream("http://service", "/s", {}, std::nullopt,
                                         fmt::format("bytes={}-{}", position - 1000, position - 1));
  ASSERT_TRUE(recent && *recent);
  EXPECT_TRUE(holds_counting_bytes((*recent)->body, position - 1000));
  cache.wait_for_fetches();
  for (std::size_t i = after; i < service.count(); ++i) EXPECT_GE(service.fetches[i].first, position) << "only read-ahead";
  // The start of the stream has been dropped, so reading it again asks the service.
  const std::size_t before = service.count();
  const auto early = cache.media_stream("http://service", "/s", {}, std::nullopt, "bytes=0-99");
  ASSERT_TRUE(early && *early);
  EXPECT_TRUE(holds_counting_bytes((*early)->body, 0));
  cache.wait_for_fetches();
  EXPECT_EQ(service.fetches.at(before), std::make_pair(std::uint64_t{0}, std::uint64_t{262143}));
}

TEST(MediaCacheSharing, ManyRequestsForOnePositionShareOneFetch) {
  ScriptedService service;
  std::latch hold(1);
  service.hold = &hold;
  MediaCache cache(service.fetcher());
  std::vector<std::thread> players;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 8; ++i)
    players.emplace_back([&] {
      const auto outcome = cache.media_stream("http://service", "/s", {}, std::nullopt, "bytes=0-1000");
      if (outcome && *outcome && (*outcome)->body.size() == 1001 && holds_counting_bytes((*outcome)->body, 0))
        ++answered;
    });
  while (cache.stream_keys().empty()) std::this_thread::yield();
  hold.count_down();
  for (auto& player : players) player.join();
  cache.wait_for_fetches();
  EXPECT_EQ(answered, 8);
  // One fetch for the position; whatever else was fetched is read-ahead beyond it (how much
  // depends on when the late players arrived, so only its position is checked).
  EXPECT_EQ(service.fetches.at(0), std::make_pair(std::uint64_t{0}, std::uint64_t{262143}));
  for (std::size_t i = 1; i < service.count(); ++i) EXPECT_GT(service.fetches[i].first, 0u) << "only read-ahead";
}

TEST(MediaCacheSharing, ClearingWhileAFetchRunsStillAnswersTheWaitingRequest) {
  ScriptedService service;
  std::latch hold(1);
  service.hold = &hold;
  MediaCache cache(service.fetcher());
  std::optional<MediaOutcome> outcome;
  std::thread player([&] { outcome = cache.media_stream("http://service", "/s", {}, std::nullopt, "bytes=0-"); });
  while (cache.stream_keys().empty()) std::this_thread::yield();
  cache.clear_media_cache();
  hold.count_down();
  player.join();
  cache.wait_for_fetches();
  ASSERT_TRUE(outcome && *outcome);
  // The service's own answer, as it sent it.
  EXPECT_EQ((*outcome)->status, 206);
  EXPECT_EQ(header_of(**outcome, "content-range"), fmt::format("bytes 0-262143/{}", ScriptedService::total));
  EXPECT_TRUE(cache.stream_keys().empty());
}

TEST(MediaRange, ReadsOneRangeWithAStart) {
  EXPECT_EQ(read_media_range(" bytes=10-20 "), (MediaRange{10, 20}));
  EXPECT_EQ(read_media_range("bytes= 7 -"), (MediaRange{7, std::nullopt}));
  EXPECT_FALSE(read_media_range("bytes=18446744073709551616-"));
}

}  // namespace
}  // namespace sonvella::test

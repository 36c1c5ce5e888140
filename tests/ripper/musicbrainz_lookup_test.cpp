// The MusicBrainz lookup against a loopback peer in virtual time: pacing, the three attempts and
// their waits, what ends the lookup at once, and the request it sends.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/musicbrainz.h"
#include "apps/ripper/core/ripper_http.h"
#include "common/http_agent.h"
#include "tests/common/loopback_http.h"

namespace sonvella::ripper {
namespace {

using namespace std::chrono_literals;

Toc two_track_toc() {
  Toc toc;
  toc.tracks = {{.lba = 0, .number = 1, .session = 1}, {.lba = 900, .number = 2, .session = 1}};
  toc.leadouts = {1800};
  return toc;
}

class MusicBrainzLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.server.Get(R"(/ws/2/discid/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      targets_.push_back(request.target);
      agents_.push_back(request.get_header_value("User-Agent"));
      at_.push_back(clock_.now());
      auto [status, body] = answers_.empty() ? std::pair{404, std::string()} : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      response.status = status;
      response.set_content(body, "application/json");
    });
    server_.start();
    // The pacing gate is process-wide: every test starts an hour after any request before it.
    clock_.advance(1h);
  }

  MusicBrainzOptions options(std::string base = "") {
    return {.base = base.empty() ? server_.url("/ws/2") : base,
            .clock = &clock_,
            .sleep = [this](std::chrono::nanoseconds time) {
              // The peer's handler reads the clock on its own thread.
              std::lock_guard lock(mutex_);
              sleeps_.push_back(time);
              clock_.advance(time);
            }};
  }

  test::LoopbackServer server_;
  // One virtual clock for the whole program, as the pacing gate it feeds is one.
  static inline VirtualClock clock_;
  std::mutex mutex_;
  std::deque<std::pair<int, std::string>> answers_;
  std::vector<std::string> targets_, agents_;
  std::vector<std::chrono::nanoseconds> at_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

TEST_F(MusicBrainzLookupTest, RetriesAfterTwoAndFourSecondsThenReads) {
  answers_ = {{503, "slow down"}, {503, "slow down"}, {200, R"({"releases":[]})"}};
  const Toc toc = two_track_toc();
  const auto albums = musicbrainz_disc_lookup(toc, options());
  ASSERT_TRUE(albums) << albums.error();
  EXPECT_TRUE(albums->empty());
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{2s, 4s}));
  ASSERT_EQ(targets_.size(), 3u);
  EXPECT_EQ(targets_[0], "/ws/2/discid/" + musicbrainz_disc_id(toc) +
                             "?toc=1+2+1950+150+1050&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json");
  EXPECT_EQ(agents_[0], ripper_user_agent());
}

TEST_F(MusicBrainzLookupTest, WhatEndsTheLookupAtOnce) {
  const Toc toc = two_track_toc();
  answers_ = {{503, ""}, {404, ""}};
  auto albums = musicbrainz_disc_lookup(toc, options());
  ASSERT_TRUE(albums);
  EXPECT_EQ(targets_.size(), 2u);

  targets_.clear();
  clock_.advance(1h);
  answers_ = {{200, R"({"releases":[{"id":"r"}]})"}};
  albums = musicbrainz_disc_lookup(toc, options());
  ASSERT_FALSE(albums);
  EXPECT_EQ(albums.error(), "missing field `title` at line 1 column 24");
  EXPECT_EQ(targets_.size(), 1u);

  targets_.clear();
  clock_.advance(1h);
  answers_ = {{200, std::string(10 * 1024 * 1024 + 1, ' ')}};
  albums = musicbrainz_disc_lookup(toc, options());
  ASSERT_FALSE(albums);
  EXPECT_EQ(albums.error(), "The answer is too large");
  EXPECT_EQ(targets_.size(), 1u);

  targets_.clear();
  clock_.advance(1h);
  answers_ = {{500, ""}, {502, ""}, {503, ""}};
  albums = musicbrainz_disc_lookup(toc, options());
  ASSERT_FALSE(albums);
  EXPECT_EQ(albums.error(), "status 503");
  EXPECT_EQ(targets_.size(), 3u);
}

TEST_F(MusicBrainzLookupTest, TransportFailuresAreRetriedAndTheLastTextKept) {
  int closed_port = 0;
  const int listener = test::listen_loopback(1, closed_port);
  ::close(listener);
  sleeps_.clear();
  const auto albums = musicbrainz_disc_lookup(two_track_toc(), options("http://127.0.0.1:" + std::to_string(closed_port) + "/ws/2"));
  ASSERT_FALSE(albums);
  EXPECT_FALSE(albums.error().empty());
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{2s, 4s}));
}

TEST_F(MusicBrainzLookupTest, RequestsOfTheProcessAreKeptApart) {
  const Toc toc = two_track_toc();
  ASSERT_TRUE(musicbrainz_disc_lookup(toc, options()));
  sleeps_.clear();
  clock_.advance(400ms);
  ASSERT_TRUE(musicbrainz_disc_lookup(toc, options()));
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{700ms}));
  sleeps_.clear();
  clock_.advance(5s);
  ASSERT_TRUE(musicbrainz_disc_lookup(toc, options()));
  EXPECT_TRUE(sleeps_.empty());
}

// In virtual time the gate alone decides: whichever lookup comes second waits the whole gap, however
// late the first one's request reaches the peer on a busy machine.
TEST_F(MusicBrainzLookupTest, LookupsAtTheSameTimeLeaveOneAfterTheOther) {
  sleeps_.clear();
  std::thread first([&] { EXPECT_TRUE(musicbrainz_disc_lookup(two_track_toc(), options())); });
  std::thread second([&] { EXPECT_TRUE(musicbrainz_disc_lookup(two_track_toc(), options())); });
  first.join();
  second.join();
  EXPECT_EQ(targets_.size(), 2u);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{1100ms}));
}

}  // namespace
}  // namespace sonvella::ripper

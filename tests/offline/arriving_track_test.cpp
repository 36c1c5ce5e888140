// The hand-over between a track's download, its writer and its hasher: every piece goes back to
// the save's pool on every way a track ends, since the next track's download waits for pieces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "apps/desktop/offline/arriving_track.h"

namespace sonvella {
namespace {

constexpr std::size_t pool_count = 4, piece_size = 16;

Piece piece_of(PiecePool& pool, const char* text) {
  Piece piece{pool.take()};
  piece.size = std::strlen(text);
  std::memcpy(piece.buffer.data(), text, piece.size);
  return piece;
}

TEST(ArrivingTrack, PiecesPassInOrderAndTheWrittenCountReachesTheHasher) {
  PiecePool pool(pool_count, piece_size);
  ArrivingTrack arrival(pool);
  std::string written;
  std::thread writer([&] {
    while (auto piece = arrival.take()) {
      written += piece->bytes();
      arrival.wrote(piece->size);
      arrival.give_back(std::move(*piece));
    }
    arrival.writing_over();
  });
  // More pieces than the pool holds: the download waits for the writer to give them back.
  const std::vector<std::string> texts = {"one ", "two ", "three ", "four ", "five ", "six"};
  for (const auto& text : texts) ASSERT_TRUE(arrival.add(piece_of(pool, text.c_str())));
  arrival.end(ArrivingTrack::State::whole);
  const auto seen = arrival.wait_written_beyond(std::string("one two three four five six").size());
  writer.join();
  EXPECT_EQ(written, "one two three four five six");
  EXPECT_TRUE(seen.over);
  EXPECT_EQ(seen.bytes, written.size());
  EXPECT_EQ(arrival.wait_ended(), ArrivingTrack::State::whole);
  EXPECT_EQ(pool.out(), 0u);
}

TEST(ArrivingTrack, AFailedWriteStopsTheDownloadAndGivesEveryPieceBack) {
  PiecePool pool(pool_count, piece_size);
  ArrivingTrack arrival(pool);
  ASSERT_TRUE(arrival.add(piece_of(pool, "queued")));
  ASSERT_TRUE(arrival.add(piece_of(pool, "queued too")));
  arrival.fail(ENOSPC);
  const auto refused = arrival.add(piece_of(pool, "after"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ENOSPC);
  arrival.writing_over();
  EXPECT_TRUE(arrival.wait_written_beyond(0).over);
  EXPECT_EQ(pool.out(), 0u);
}

TEST(ArrivingTrack, AnAbandonedDownloadEndsTheWriterAndGivesItsPiecesBack) {
  PiecePool pool(pool_count, piece_size);
  ArrivingTrack arrival(pool);
  ASSERT_TRUE(arrival.add(piece_of(pool, "never written")));
  arrival.end(ArrivingTrack::State::abandoned);
  EXPECT_FALSE(arrival.take());
  EXPECT_EQ(arrival.wait_ended(), ArrivingTrack::State::abandoned);
  EXPECT_EQ(pool.out(), 0u);
}

TEST(ArrivingTrack, PiecesNeverTakenGoBackWhenTheTrackGoes) {
  PiecePool pool(pool_count, piece_size);
  {
    ArrivingTrack arrival(pool);
    ASSERT_TRUE(arrival.add(piece_of(pool, "left")));
    arrival.end(ArrivingTrack::State::whole);
  }
  EXPECT_EQ(pool.out(), 0u);
}

}  // namespace
}  // namespace sonvella

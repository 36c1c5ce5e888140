// A track's body on its way from its download to its ".part" file and its hash, in three hands:
// the download only reads the network and hands pieces over; a writer writes them to the file; a
// hasher follows the file as it grows. So a stall of the disk (a journal commit holds a write for
// tens of milliseconds) never stalls the download, and a hash that falls behind (it is slower than
// the line on a CPU without SHA instructions) never holds back the writes. The pieces come from a
// pool shared by one save, so the bytes in hand stay bounded when the disk stalls: the download
// then waits for a piece to come back. The hasher's lag costs nothing: it reads what is written.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace sonvella {

// Buffers of one size, at most `count` of them out at once. Thread-safe.
class PiecePool {
 public:
  PiecePool(std::size_t count, std::size_t size) : count_(count), size_(size) {}
  // Waits until fewer than `count` buffers are out; never hands out more than that.
  std::vector<char> take();
  void give_back(std::vector<char> buffer);
  // The buffers out now.
  std::size_t out();

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::vector<char>> free_;
  std::size_t out_ = 0;
  const std::size_t count_, size_;
};

// A buffer from the pool and how many of its bytes are the track's.
struct Piece {
  std::vector<char> buffer;
  std::size_t size = 0;
  std::string_view bytes() const { return {buffer.data(), size}; }
};

// Between the three hands of one track: the pieces handed over and not yet written, how the
// download ended, and how much is written. One download thread adds and ends; one writer takes,
// counts what it wrote and says when it stopped; one hasher waits for written bytes.
// Thread-safe.
class ArrivingTrack {
 public:
  enum class State { receiving, whole, abandoned };
  struct Written {
    std::uint64_t bytes = 0;
    bool over = false;  // the writer has stopped: no more bytes come
  };

  explicit ArrivingTrack(PiecePool& pool) : pool_(pool) {}
  ~ArrivingTrack();

  // The download's side. Fails with the writer's error code once a write failed: the piece goes
  // back to the pool and the download should end.
  std::expected<void, int> add(Piece piece);
  // Abandoned, the pieces not yet taken go back to the pool.
  void end(State state);

  // The writer's side: the next piece, waiting for it; none once the download was abandoned, or
  // ended whole and every piece is taken. A taken piece goes back with give_back once written.
  std::optional<Piece> take();
  void give_back(Piece piece) { pool_.give_back(std::move(piece.buffer)); }
  void wrote(std::uint64_t bytes);
  // A failed write: the pieces still queued go back to the pool, and later ones as they come.
  void fail(int code);
  // No more writes, on every way the writer ends.
  void writing_over();
  // Waits for the download to end and says how.
  State wait_ended();

  // The hasher's side: waits until more than `bytes` are written or the writer has stopped.
  Written wait_written_beyond(std::uint64_t bytes);

 private:
  PiecePool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  State state_ = State::receiving;
  std::optional<int> failure_;
  Written written_;
};

// Ends the download's side of an ArrivingTrack on every way out: abandoned unless it was told
// whole, so that the writer never waits for pieces that won't come.
struct ArrivalEnd {
  std::shared_ptr<ArrivingTrack> arrival;
  ArrivingTrack::State state = ArrivingTrack::State::abandoned;
  ~ArrivalEnd() {
    if (arrival) arrival->end(state);
  }
};

}  // namespace sonvella

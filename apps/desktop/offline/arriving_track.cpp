/*
 * Moves buffers from the pool to the download, on to the writer and back to the pool. Each class
 * guards its fields with one mutex, and ArrivingTrack wakes its waiters through a single condition
 * variable, which is why it notifies all of them.
 */
#include "apps/desktop/offline/arriving_track.h"

#include <utility>

namespace sonvella {

std::vector<char> PiecePool::take() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return out_ < count_; });
  ++out_;
  // Buffers are allocated only when none is free, so memory grows with need up to the count.
  if (free_.empty()) return std::vector<char>(size_);
  auto buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void PiecePool::give_back(std::vector<char> buffer) {
  std::lock_guard lock(mutex_);
  --out_;
  // Restores the full size in case the holder changed it, because take hands out free buffers as
  // they are.
  buffer.resize(size_);
  free_.push_back(std::move(buffer));
  returned_.notify_one();
}

std::size_t PiecePool::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

ArrivingTrack::~ArrivingTrack() {
  // Uses the pool, which must therefore outlive the track.
  for (auto& piece : queued_) give_back(std::move(piece));
}

std::expected<void, int> ArrivingTrack::add(Piece piece) {
  std::unique_lock lock(mutex_);
  if (failure_) {
    // The track's mutex is released before the pool's is taken; end and fail keep to the same
    // order.
    lock.unlock();
    give_back(std::move(piece));
    return std::unexpected(*failure_);
  }
  queued_.push_back(std::move(piece));
  changed_.notify_all();
  return {};
}

void ArrivingTrack::end(State state) {
  std::deque<Piece> dropped;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    // After a whole end the queue stays, and take empties it before answering none.
    if (state == State::abandoned) dropped.swap(queued_);
    changed_.notify_all();
  }
  for (auto& piece : dropped) give_back(std::move(piece));
}

std::optional<Piece> ArrivingTrack::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queued_.empty() || state_ != State::receiving; });
  if (queued_.empty()) return std::nullopt;
  Piece piece = std::move(queued_.front());
  queued_.pop_front();
  return piece;
}

void ArrivingTrack::wrote(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  written_.bytes += bytes;
  changed_.notify_all();
}

void ArrivingTrack::fail(int code) {
  std::deque<Piece> dropped;
  {
    std::lock_guard lock(mutex_);
    failure_ = code;
    // The code is set and the queue emptied under one lock, so a piece arriving meanwhile is
    // either dropped here or refused by add.
    dropped.swap(queued_);
  }
  for (auto& piece : dropped) give_back(std::move(piece));
}

void ArrivingTrack::writing_over() {
  std::lock_guard lock(mutex_);
  written_.over = true;
  changed_.notify_all();
}

ArrivingTrack::State ArrivingTrack::wait_ended() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state_ != State::receiving; });
  return state_;
}

ArrivingTrack::Written ArrivingTrack::wait_written_beyond(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_.bytes > bytes || written_.over; });
  return written_;
}

}  // namespace sonvella

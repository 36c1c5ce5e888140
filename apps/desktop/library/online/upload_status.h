// What the online worker is sending now: the album record `upload_status` behind its own mutex
// (filled by the album upload, emptied by the worker after every cycle) and the byte counters of
// the file on its way (`upload_sent`, `upload_total`, written without a lock by the transfer).
// Lock order: the library lock may be held when this mutex is taken, never the other way round.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace sonvella {

struct UploadStatus {
  std::string album_id;  // the local album
  std::string album;     // the album name of its first waiting track
  std::string title;     // the track being sent; empty while checking
  std::string step;      // "checking" or "uploading"
};

// Both start at 0 and keep their last values after a file ends.
std::atomic<std::uint64_t>& upload_sent();
std::atomic<std::uint64_t>& upload_total();

// Replaces the record. Takes the status mutex alone.
void set_upload_status(UploadStatus status);
// When a record is held: its title becomes `title` and its step "uploading". Takes the mutex alone.
void set_upload_status_sending(const std::string& title);
// No album is being sent. Takes the mutex alone.
void clear_upload_status();

// A copy of the record with the two counters, read under the status mutex (which doesn't guard the
// counters: they may be a moment apart). May be called with the library lock held.
struct UploadStatusSnapshot {
  std::optional<UploadStatus> current;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
UploadStatusSnapshot upload_status_snapshot();

}  // namespace sonvella

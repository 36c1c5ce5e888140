/*
 * Keeps the record of the album being sent in one slot behind a mutex, beside two atomic byte
 * counters that are written without it, and copies all three for a reader.
 */
#include "apps/desktop/library/online/upload_status.h"

#include <mutex>

namespace sonvella {
namespace {

struct StatusSlot {
  std::mutex mutex;
  std::optional<UploadStatus> status;
};
// Made at first use, which the language guarantees happens once even when threads race to it.
StatusSlot& status_slot() {
  static StatusSlot slot;
  return slot;
}

}  // namespace

std::atomic<std::uint64_t>& upload_sent() {
  static std::atomic<std::uint64_t> sent{0};
  return sent;
}

std::atomic<std::uint64_t>& upload_total() {
  static std::atomic<std::uint64_t> total{0};
  return total;
}

void set_upload_status(UploadStatus status) {
  auto& slot = status_slot();
  std::lock_guard lock(slot.mutex);
  slot.status = std::move(status);
}

void set_upload_status_sending(const std::string& title) {
  auto& slot = status_slot();
  std::lock_guard lock(slot.mutex);
  // Without a record the title is dropped, so a late call can't bring back a cleared album.
  if (!slot.status) return;
  slot.status->title = title;
  slot.status->step = "uploading";
}

void clear_upload_status() {
  auto& slot = status_slot();
  std::lock_guard lock(slot.mutex);
  slot.status.reset();
}

UploadStatusSnapshot upload_status_snapshot() {
  auto& slot = status_slot();
  std::lock_guard lock(slot.mutex);
  return {slot.status, upload_sent().load(std::memory_order_relaxed), upload_total().load(std::memory_order_relaxed)};
}

}  // namespace sonvella

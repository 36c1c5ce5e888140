// Chunked writes to a card: bytes go into a temporary file beside the target (".NAME.sonvella-swap")
// and only a close that has flushed them renames it over the target, so a half-written file never
// stands under the target's name. The open writes live in the `Cards` state.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "apps/desktop/cards/card_paths.h"
#include "apps/desktop/cards/cards_state.h"
#include "platform/unique_fd.h"

namespace sonvella {

// One open write, shared by the table and by every command working on it; `mutex` guards the rest.
struct OpenCardWrite {
  std::mutex mutex;
  platform::UniqueFd file;    // the temporary file; none once closed or aborted
  platform::UniqueFd folder;  // the target's folder, where both names live
  std::string temp_name;
  std::string target_name;
  std::string target_key;  // the folder's device and inode with the target's name
  std::uint64_t written = 0;  // bytes in the temporary file so far
  // Set by an abort before it waits for the lock: a stream being moved into the write
  // (fs_write_stream) gives up at once instead of reading and writing its next chunks first.
  std::atomic<bool> abandoned{false};
  // The temporary file opened a second time, for flushes ahead of the close. A file description of
  // its own, so that a write-back failure one of them reports is still reported to `file`'s fsync.
  std::shared_ptr<const platform::UniqueFd> early_flush;
};

// The temporary name of a target: "." + name + ".sonvella-swap". A name too long for that is cut at
// a UTF-8 boundary and followed by 8 hex digits of the whole name's SHA-1, so it stays the
// target's alone and within NAME_MAX.
std::string card_swap_name(const std::string& target_name);

// Opens (or empties a leftover) temporary file for the target and answers the new write id.
// An earlier write of the same target is ended first, its id then answering "That write is
// closed". The card folder itself is "NotAllowedError: Bad path". Any thread; no lock is held
// during file work.
std::expected<std::uint64_t, std::string> open_card_write(Cards& cards, const ResolvedCardPath& path);

// Appends the bytes and starts their write-back at once; after a large chunk a background thread
// also flushes the file to the disk, so the disk works while the next chunk arrives and the
// close's fsync finds little left. The cached pages of earlier chunks already on disk are
// dropped. A failed write ends the write (its temporary file deleted) and answers the error's name.
// Unknown or closed id: "InvalidStateError: That write is closed".
std::expected<void, std::string> write_card_chunk(Cards& cards, std::uint64_t id, std::span<const std::uint8_t> bytes);

// Flushes, renames over the target and flushes the folder, then answers the size of the file now
// at the target; the id is spent whatever happens, and a failure deletes the temporary file and
// leaves the target as it was.
std::expected<std::uint64_t, std::string> close_card_write(Cards& cards, std::uint64_t id);

// Ends the write and deletes its temporary file; nothing at all for an id that isn't open. A chunk
// being written meanwhile is written whole first; a stream being moved into it stops at once.
void abort_card_write(Cards& cards, std::uint64_t id);

// Seconds that this process's card writes spent in each step of their file work so far, summed over
// all threads (writes of different files overlap, so the sums may pass the time that went by). The
// benchmark prints them to show where a write's time goes. Any thread; takes no lock.
struct CardWriteSteps {
  double writing = 0;             // the chunks' bytes into the temporary files
  double starting_write_back = 0;  // starting each chunk's write-back and letting go of written pages
  double early_flushes = 0;       // the background thread's flushes ahead of the closes
  double flushing_files = 0;      // the closes' fsync of their files
  double renaming = 0;            // the closes' renames over the targets
  double flushing_folders = 0;    // the closes' fsync of the targets' folders
};
CardWriteSteps card_write_steps();

inline constexpr std::string_view write_closed_text = "InvalidStateError: That write is closed";

}  // namespace sonvella

// Secure reading of one range of a disc's audio: reads in batches, retries failed sectors one by one
// under a budget of time spent in failed reads, optionally reads everything again to compare, and
// re-reads doubtful sectors until one version has been read three times alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "apps/ripper/core/drive/cd_drive.h"
#include "apps/ripper/core/drive/clock.h"

namespace sonvella::ripper {

// The range to read, in stereo frames from LBA 0; the audio of frame f is read at disc position f + offset.
struct ReadRange {
  std::int64_t start = 0;
  std::int64_t end = 0;      // ≥ start
  std::int64_t discEnd = 0;  // first sector never read
  std::int32_t offset = 0;
  std::uint8_t reads = 1;    // 2 or more: read again and compare
};

struct SecureRead {
  std::vector<std::uint8_t> bytes;         // exactly (end − start) × 4
  std::vector<std::int64_t> suspicious;    // doubtful sectors without a version read three times
  std::vector<std::int64_t> unreadable;    // doubtful sectors never read; silence in `bytes`
  std::uint32_t fixed = 0;                 // doubtful sectors settled by three equal reads
  std::uint32_t rereads = 0;               // sectors requested in re-read runs
};

// Why a read ended early: the progress callback answered 1 (Stop) or 2 (Skip).
enum class ReadStop : std::uint8_t { Stop = 1, Skip = 2 };

// The kinds of progress report.
enum class ReadProgressKind : std::uint8_t { first_pass = 0, compare_pass = 1, reread_pass = 2, slow = 3 };

// Answers 0 to go on, 1 to stop, 2 to skip. Called on the reading thread.
using ReadProgress = std::function<std::uint8_t(ReadProgressKind kind, std::uint64_t done, std::uint64_t total)>;

// One distinct content of a sector and how many reads gave it.
struct SectorVersion {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = 0;
};

// Time spent in failed reads; once it reaches the limit, no further retries are started.
struct ReadBudget {
  static constexpr std::chrono::nanoseconds kLimit = std::chrono::seconds(120);
  std::chrono::nanoseconds spent{0};
  bool exhausted() const noexcept { return spent >= kLimit; }
};

// Reads `range`. `first_read`, when given, holds exactly (end − start) × 4 bytes of an earlier read that
// takes the place of the first pass. Device errors never surface; only the callback ends it early.
std::expected<SecureRead, ReadStop> secure_read(CdDrive& drive, const ReadRange& range,
                                                std::optional<std::span<const std::uint8_t>> first_read,
                                                const ReadProgress& progress,
                                                const Clock& clock = steady_clock());

// The same, reading into `buffer`'s memory (its contents are replaced): a caller that reads track
// after track hands back the previous result's bytes, so each track's read reuses memory already in
// use instead of touching fresh pages.
std::expected<SecureRead, ReadStop> secure_read(CdDrive& drive, const ReadRange& range,
                                                std::optional<std::span<const std::uint8_t>> first_read,
                                                const ReadProgress& progress, const Clock& clock,
                                                std::vector<std::uint8_t>&& buffer);

// Reads one sector 3000 sectors away from `target` (within the disc) so the drive's cache is emptied
// before the target is read again.
void seek_away(CdDrive& drive, std::int64_t target, std::int64_t disc_end, ReadBudget& budget, const Clock& clock);

// Records one read of a sector among its versions, in the order they were first seen.
void add_sector_vote(std::vector<SectorVersion>& versions, std::span<const std::uint8_t> bytes);

// True once a version of the sector was read three times alike.
bool is_settled(const std::vector<SectorVersion>& versions) noexcept;

// Keeps the pending sectors, in order, that are not settled; `votes_of` gives a sector's versions.
void retain_unsettled(std::vector<std::int64_t>& pending,
                      const std::function<const std::vector<SectorVersion>&(std::int64_t)>& votes_of);

}  // namespace sonvella::ripper

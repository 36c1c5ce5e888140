// The CUETools check and read-offset search: the CRC-32 of every first-read track at every shift within
// ±2,939 samples looked up in the database entries, the choice of the best-confirmed shift, and the
// settling of each track's audio, verified at once or read again securely at the corrected offset.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "apps/ripper/core/ctdb.h"
#include "apps/ripper/core/drive/clock.h"
#include "apps/ripper/core/drive/io_error.h"
#include "apps/ripper/core/rip_records.h"
#include "apps/ripper/core/secure.h"

namespace sonvella::ripper {

inline constexpr std::int64_t kMaxShift = 2939;
// A first read holds this many samples before and after the track.
inline constexpr std::int64_t kFirstReadMargin = 2940;

// One track of a rip's plan.
struct PlannedTrack {
  std::uint64_t index = 0;  // 1-based position among the disc's audio tracks
  std::int64_t start = 0;   // samples
  std::int64_t end = 0;     // samples, exclusive
  std::uint8_t number = 0;
  bool preEmphasis = false;
};

// What the check knows of the disc.
struct CtdbDisc {
  std::uint64_t audioTracks = 0;  // n
  std::int64_t audioLength = 0;   // L, samples from the first audio track to the end of the audio
  std::span<const CtdbEntry> entries;
  std::int32_t readOffset = 0;
};

// The part of a track whose CRC the database records, in samples from the track's start.
struct CtdbWindow {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool empty() const noexcept { return end <= begin; }
};

// The first track skips its first 5,880 samples and the last stops 5,880 + (L mod 5,880) early.
CtdbWindow ctdb_window(const CtdbDisc& disc, const PlannedTrack& track);

// Every entry's CRC for the track at `index`, in entry order, where the entry has one.
std::vector<std::uint32_t> expected_track_crcs(std::span<const CtdbEntry> entries, std::uint64_t index);

struct CtdbMatch {
  std::int64_t shift = 0;
  std::uint32_t crc = 0;
  bool operator==(const CtdbMatch&) const = default;
};

enum class MatchMethod : std::uint8_t { automatic, direct, combined };

// The shifts, ascending, at which the window's CRC over `first_read` (the track with 2,940 samples
// either side) is one of `expected`. The automatic method combines CRCs for windows over 5,880 samples.
std::vector<CtdbMatch> find_ctdb_matches(std::span<const std::uint8_t> first_read, CtdbWindow window,
                                         std::span<const std::uint32_t> expected,
                                         MatchMethod method = MatchMethod::automatic);

struct ChosenShift {
  std::int64_t shift = 0;
  std::map<std::uint64_t, std::uint32_t> trackSums;  // by track index
};

// The shift with the highest summed confidence over all tracks' matches; ties go to the larger
// absolute value, and between s and −s to the positive one.
std::optional<ChosenShift> choose_ctdb_shift(std::span<const CtdbEntry> entries,
                                             const std::map<std::uint64_t, std::vector<CtdbMatch>>& matches);

struct CtdbCheck {
  std::optional<std::int64_t> shift;
  std::int32_t offset = 0;
  std::map<std::uint64_t, std::uint32_t> trackSums;
  bool trusted = false;
  bool rereadAll = true;
  std::vector<std::uint8_t> recheck;
};

// Gives back the first read of a planned track, or the error of reading it back.
using FirstReadSource = std::function<std::expected<std::vector<std::uint8_t>, IoError>(const PlannedTrack&)>;

std::expected<CtdbCheck, IoError> run_ctdb_check(std::span<const PlannedTrack> plan, const CtdbDisc& disc,
                                                 const FirstReadSource& first_reads);

// One track's matches against the database, found while its first read is still in memory so the
// check needs no second look at the raw file; empty when no entry has a CRC for the track.
std::vector<CtdbMatch> first_read_matches(const PlannedTrack& track, const CtdbDisc& disc,
                                          std::span<const std::uint8_t> first_read);

// The check from the matches of every planned track (by index), as run_ctdb_check decides it.
CtdbCheck decide_ctdb_check(std::span<const PlannedTrack> plan, const CtdbDisc& disc,
                            const std::map<std::uint64_t, std::vector<CtdbMatch>>& matches);

struct SettledTrack {
  std::vector<std::uint8_t> audio;
  TrackOutcome outcome;
  ReadStats stats;
};

// The audio of one track after the check: the first read at the chosen shift when the database
// confirms it, else a secure second read compared with it. None when the callback answered stop.
std::optional<SettledTrack> settle_track_audio(const PlannedTrack& track, std::span<const std::uint8_t> first_read,
                                               const CtdbDisc& disc, const CtdbCheck& check, CdDrive& drive,
                                               std::int64_t disc_end, const ReadProgress& progress,
                                               const Clock& clock = steady_clock());

// The first read's audio when the database confirms it at the chosen shift, cut out of the first
// read in place (its memory taken over); none, leaving `first_read` as it was, when the track must
// be read again. Touches no drive, so it may run on any thread.
std::optional<SettledTrack> settle_verified_audio(const PlannedTrack& track, std::vector<std::uint8_t>&& first_read,
                                                  const CtdbCheck& check);

// The same as above, taking the first read over: verified audio is cut out of it in place, so a
// track's audio is not copied into a second buffer.
std::optional<SettledTrack> settle_track_audio(const PlannedTrack& track, std::vector<std::uint8_t>&& first_read,
                                               const CtdbDisc& disc, const CtdbCheck& check, CdDrive& drive,
                                               std::int64_t disc_end, const ReadProgress& progress,
                                               const Clock& clock = steady_clock());

}  // namespace sonvella::ripper

// The records a rip hands outward: progress values and the sink's answer while it runs, and the
// report with one result per track when it ends. Plain records; each field keeps its event name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonvella::ripper {

enum class TrackStep : std::uint8_t { reading, checking, rereading, saving };

enum class ProgressAnswer : std::uint8_t { continue_ = 0, stop = 1, skip = 2 };

struct ReadStats {
  std::uint32_t fixedSectors = 0;
  std::vector<std::int64_t> suspiciousSectors;  // ascending sector addresses
  std::vector<std::int64_t> unreadableSectors;  // ascending sector addresses
  std::uint32_t rereads = 0;
  bool operator==(const ReadStats&) const = default;
};

// How a track's audio was established.
struct Verified {
  std::uint32_t matches = 0;  // summed confidence of the agreeing database entries
  bool operator==(const Verified&) const = default;
};
struct ReadTwice {
  bool operator==(const ReadTwice&) const = default;
};
struct Problems {
  bool operator==(const Problems&) const = default;
};
struct Unchecked {
  bool operator==(const Unchecked&) const = default;
};
using TrackOutcome = std::variant<Verified, ReadTwice, Problems, Unchecked>;

struct RipTrackResult {
  std::uint8_t number = 0;
  std::string title;
  std::filesystem::path file;
  std::string crc;  // "{:08X}" of the track's audio bytes
  TrackOutcome outcome;
  ReadStats stats;
  bool preEmphasis = false;
  std::optional<double> dr;
  std::uint64_t bytes = 0;
};

struct RipReport {
  std::filesystem::path folder;
  std::vector<RipTrackResult> tracks;
  std::optional<std::filesystem::path> cover;
  std::filesystem::path log;
  std::int32_t offset = 0;
  std::optional<std::int32_t> learnedOffset;
  std::optional<std::uint32_t> dr;
};

// The progress values, in their declared order.
struct SpinningUp {};
struct TrackProgress {
  std::uint8_t number = 0;
  TrackStep step = TrackStep::reading;
  float fraction = 0.0f;  // 0 to 1
  bool slow = false;      // a single sector is being retried after a failed batch
};
struct Verifying {};
struct Plan {
  std::vector<std::uint8_t> recheck;
};
struct TrackDone {
  RipTrackResult track;
};
using RipProgress = std::variant<SpinningUp, TrackProgress, Verifying, Plan, TrackDone>;

}  // namespace sonvella::ripper

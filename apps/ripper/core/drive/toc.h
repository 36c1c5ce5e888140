// The disc's full table of contents: reading it from a drive, parsing the full-TOC reply, and the
// accessors every ripper step measures positions with (audio tracks, track ends, the end of the audio).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "apps/ripper/core/drive/io_error.h"

namespace sonvella::ripper {

class CdDrive;

// A data track in a later session starts after the lead-out and lead-in between sessions (152 s).
inline constexpr std::int64_t kSessionGapSectors = 11400;

// Why a table-of-contents reply that did arrive is refused.
enum class TocError : std::uint8_t {
  Short,         // shorter than its 4-byte header
  NoAudio,       // no audio track
  Inconsistent,  // audio without a lead-out, starts that don't increase, addresses before -150, empty tracks
};

std::string_view toc_error_message(TocError error) noexcept;
std::string_view toc_error_name(TocError error) noexcept;

struct TocEntry {
  std::int64_t lba = 0;
  std::uint8_t number = 0;
  std::uint8_t session = 0;
  bool audio = true;
  bool preEmphasis = false;
  bool operator==(const TocEntry&) const = default;
};

struct Toc {
  std::vector<TocEntry> tracks;     // by number; equal numbers keep the drive's order
  std::vector<std::int64_t> leadouts;  // lead-out start per session, by session
  bool operator==(const Toc&) const = default;
};

// Parses a full-TOC (format 2, MSF) reply. No device access.
std::expected<Toc, TocError> from_full_toc(std::span<const std::uint8_t> reply);

// Refuses a table that would give a track no audio: audio without a lead-out, starts that don't
// increase in table order, addresses before -150, or an audio track whose end is not after its start.
std::expected<void, TocError> check_toc(const Toc& toc);

// Reads the full table of contents of the disc in `drive`. Device errors come back unchanged;
// a refused reply is an "invalid data" error carrying its TocError.
std::expected<Toc, IoError> read_toc(CdDrive& drive);

// The audio entries in table order.
std::vector<std::reference_wrapper<const TocEntry>> audio_tracks(const Toc& toc);

// The lead-out of a session (position session − 1, session 0 counting as 1; past the end, the last
// lead-out; without lead-outs, 0).
std::int64_t session_leadout(const Toc& toc, std::uint8_t session) noexcept;

// The exclusive end of the audio part of the disc. Requires at least one audio entry.
std::int64_t audio_end_lba(const Toc& toc);

// The exclusive end of one track: the start of the track numbered one higher in the same session,
// else the lead-out of its session.
std::int64_t track_end_lba(const Toc& toc, const TocEntry& track) noexcept;

}  // namespace sonvella::ripper

/*
 * Turns a finished rip's records into the plain-text log and puts it on disk. `write_rip_log`
 * builds the text from top to bottom, leaving the parts that need a decision to small helpers that
 * share no state and touch no file. `append_rip_log` takes text already built and decides from the
 * job whether it replaces the earlier log or follows it. Both need the same report, since the
 * heading of an extended log lists that report's tracks.
 */
#include "apps/ripper/core/riplog.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/file_output.h"
#include "common/text.h"
#include "platform/atomic_file.h"

namespace sonvella::ripper {
namespace {

constexpr std::string_view ripper_name = "Sonvella CD Ripper 0.3.0";

// The MP3 setting's name with "Cbr" dropped and "V0" spelled out, as the log has always shown it.
std::string_view mp3_rate_text(Mp3Quality quality) {
  switch (quality) {
    case Mp3Quality::cbr320: return "320 kbps";
    case Mp3Quality::v0: return "V0 (VBR) kbps";
    case Mp3Quality::cbr256: return "256 kbps";
    case Mp3Quality::cbr192: return "192 kbps";
  }
  return "";
}

std::string saved_as_line(const RipJob& job) {
  if (format_lossy(job.format)) {
    // Only MP3 takes its rate from the quality setting; any other lossy format prints `aacKbps`,
    // so 192 reads "192 kbps".
    const std::string rate =
        job.format == Format::mp3 ? std::string(mp3_rate_text(job.mp3Quality)) : fmt::format("{} kbps", job.aacKbps);
    return fmt::format("Saved as: {} {} (lossy: a smaller copy; the check above is of what was read from the disc)\n",
                       format_label(job.format), rate);
  }
  return fmt::format("Saved as: {} (sonvella, every file decoded again and compared with the disc)\n",
                     format_label(job.format));
}

// The number of rips the entries stand for. A sum past 32 bits stays at the top rather than wrapping
// to a small, wrong count.
std::uint32_t rips_in_all(const std::vector<CtdbEntry>& entries) {
  // Summed in 64 bits and clamped at the end: two entries of 3,000,000,000 make 6,000,000,000,
  // which is returned as 4,294,967,295.
  std::uint64_t sum = 0;
  for (const auto& entry : entries) sum += entry.confidence;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::string database_summary(const RipJob& job) {
  // An empty list can mean an unknown disc or a lookup that did not happen; the job does not tell
  // these apart, so the text names both.
  if (job.ctdbEntries.empty()) return "not in the database (or offline), every track read twice";
  return fmt::format("{} entries, {} rips in all", job.ctdbEntries.size(), rips_in_all(job.ctdbEntries));
}

// A track runs to the next track of its own session, else to that session's lead-out.
std::int64_t track_length(const Toc& toc, const TocEntry& entry) {
  std::int64_t start = entry.lba;
  for (const auto& candidate : toc.tracks) {
    if (candidate.number == entry.number) {
      start = candidate.lba;
      break;
    }
  }
  for (const auto& candidate : toc.tracks) {
    // The session must match too: the last track of session 1 ends at its own lead-out, not at
    // session 2's first track, which lies beyond the gap between sessions. Tracks at 0 and 15000
    // in one session make the first 15000 frames long.
    if (candidate.number == entry.number + 1 && candidate.session == entry.session) return candidate.lba - start;
  }
  if (toc.leadouts.empty()) return -start;
  // Session 0 counts as session 1, and a number past the list falls back to the last lead-out:
  // with two lead-outs, sessions 0 and 1 use index 0, sessions 2 and 3 use index 1.
  const std::size_t session = entry.session == 0 ? 1 : entry.session;
  const std::size_t index = std::min(session, toc.leadouts.size()) - 1;
  return toc.leadouts[index] - start;
}

std::string outcome_line(const TrackOutcome& outcome) {
  struct Line {
    std::string operator()(const Verified& verified) const {
      return fmt::format("  Verified: matches {} other rips in the CUETools database\n", verified.matches);
    }
    std::string operator()(const ReadTwice&) const {
      return "  Read twice, identical. Not in the CUETools database to compare\n";
    }
    std::string operator()(const Problems&) const { return "  May have errors\n"; }
    std::string operator()(const Unchecked&) const {
      return "  Read once; the second read was skipped, so it is not checked\n";
    }
  };
  return std::visit(Line{}, outcome);
}

// The file's last name, invalid UTF-8 shown as U+FFFD.
std::string file_name_text(const std::filesystem::path& file) {
  return encode_utf8(decode_utf8_lossy(file.filename().string()));
}

// Problem sectors arrive as disc addresses and are printed as time from the track's start. With
// the track at 15000, sector 15160 is 160 frames in and prints as 0:02.10.
std::string track_block(const Toc& toc, const RipTrackResult& result) {
  std::int64_t ref = 0;
  for (const auto& entry : toc.tracks) {
    if (entry.number == result.number) {
      ref = entry.lba;
      break;
    }
  }
  std::string block = fmt::format("Track {:>2}  {}\n", result.number, result.title);
  block += fmt::format("  File: {}\n", file_name_text(result.file));
  block += fmt::format("  CRC32: {}\n", result.crc);
  block += outcome_line(result.outcome);
  if (result.stats.fixedSectors != 0)
    block += fmt::format("  {} sectors read differently and were re-read until they agreed\n", result.stats.fixedSectors);
  for (const auto sector : result.stats.suspiciousSectors) block += fmt::format("  Uncertain at {}\n", msf_text(sector - ref));
  for (const auto sector : result.stats.unreadableSectors)
    block += fmt::format("  Could not be read at {} (left silent)\n", msf_text(sector - ref));
  if (result.preEmphasis) block += "  Pre-emphasis: kept as on the disc\n";
  if (result.dr) block += fmt::format("  Dynamic range: DR{}\n", static_cast<std::int64_t>(std::round(*result.dr)));
  block += "\n";
  return block;
}

// One track with problems decides the verdict, however many others were verified. Without
// problems, the verified count picks the wording: ten tracks with eight verified and two read
// twice give "All 10 tracks read without errors (8 verified)."
std::string summary_line(const std::vector<RipTrackResult>& results) {
  std::size_t verified = 0, problems = 0;
  for (const auto& result : results) {
    if (std::holds_alternative<Verified>(result.outcome)) ++verified;
    if (std::holds_alternative<Problems>(result.outcome)) ++problems;
  }
  if (problems > 0) return fmt::format("{} of {} tracks may have errors.\n", problems, results.size());
  if (verified == results.size()) return fmt::format("All {} tracks verified.\n", results.size());
  return fmt::format("All {} tracks read without errors ({} verified).\n", results.size(), verified);
}

std::string_view without_trailing_white_space(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t' ||
                           text.back() == '\v' || text.back() == '\f'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string rip_log_file_name(const AlbumMeta& album) {
  if (album.discTotal > 1) return fmt::format("Rip log disc {}.txt", album.discNumber);
  return "Rip log.txt";
}

// 4500 is 75 frames times 60 seconds. Minutes are not wrapped into hours: 20000 frames give
// 4:26.50, and a long disc can pass 60 minutes.
std::string msf_text(std::int64_t frames) {
  return fmt::format("{}:{:02}.{:02}", frames / 4500, (frames / 75) % 60, frames % 75);
}

std::vector<double> collect_track_drs(const std::vector<RipTrackResult>& results) {
  std::vector<double> values;
  for (const auto& result : results)
    if (result.dr) values.push_back(*result.dr);
  return values;
}

std::vector<std::string> track_number_texts(const std::vector<RipTrackResult>& results) {
  std::vector<std::string> texts;
  for (const auto& result : results) texts.push_back(std::to_string(result.number));
  return texts;
}

std::string log_underline(std::size_t n) { return std::string(n, '='); }

std::string write_rip_log(const Toc& toc, const AlbumMeta& album, const RipJob& job, const RipReport& report) {
  std::string log = fmt::format("{}\n\n", ripper_name);
  log += fmt::format("Album: {} - {}\n", album.artist, album.title);
  if (const auto summary = release_summary(album); !summary.empty()) log += fmt::format("Release: {}\n", summary);
  if (album.releaseId) log += fmt::format("MusicBrainz: {}/release/{}\n", musicbrainz_site, *album.releaseId);
  log += fmt::format("Disc ID: {}\n", album.discId);
  log += fmt::format("Drive: {}\n", job.driveName);
  log += saved_as_line(job);
  log += fmt::format("Read offset: {:+} samples", report.offset);
  // Widened before subtracting, so two 32-bit offsets at opposite ends cannot overflow. A drive
  // offset of +6 and a report offset of +18 print a shift of +12; equal offsets print no note.
  if (const std::int64_t shift = std::int64_t{report.offset} - job.readOffset; shift != 0)
    log += fmt::format(" (the drive's {:+}, shifted {:+} to line up with the rips in the CUETools database)",
                       job.readOffset, shift);
  log += "\n";
  log += fmt::format("CUETools database: {}\n\n", database_summary(job));
  log += "Table of contents\n";
  // The table lists every entry of the disc, data tracks and unchosen tracks included, while the
  // blocks after it cover just the tracks in the report.
  for (const auto& entry : toc.tracks) {
    log += fmt::format("  {:>2}  start {:>6}  length {:>9}{}{}\n", entry.number, entry.lba,
                       msf_text(track_length(toc, entry)), entry.audio ? "" : "  (data)",
                       entry.preEmphasis ? "  (pre-emphasis)" : "");
  }
  log += "\n";
  for (const auto& result : report.tracks) log += track_block(toc, result);
  if (report.dr) log += fmt::format("Album dynamic range: DR{}\n\n", *report.dr);
  log += summary_line(report.tracks);
  return log;
}

std::expected<void, IoError> append_rip_log(const std::filesystem::path& log_path, std::string_view text,
                                            const RipJob& job, std::size_t audio_track_count,
                                            const RipReport& report) {
  const bool partial = !job.tracks.empty() && job.tracks.size() < audio_track_count;
  std::string contents(text);
  if (partial) {
    // An earlier log that cannot be read or is not valid UTF-8 is not extended; `contents` then
    // stays the new text alone and takes its place.
    if (const auto earlier = platform::read_whole_file(log_path); earlier && is_valid_utf8(*earlier)) {
      std::string numbers;
      for (const auto& number : track_number_texts(report.tracks)) numbers += (numbers.empty() ? "" : ", ") + number;
      const std::string heading =
          fmt::format("Ripped again: track{} {}", report.tracks.size() == 1 ? "" : "s", numbers);
      // Trimming the earlier text fixes the gap at one blank line however the old log ended. The
      // heading is plain ASCII, so its byte count is also its width: "Ripped again: tracks 3, 7"
      // gets 25 signs. The new text follows whole, with its own header and table.
      contents = fmt::format("{}\n\n{}\n{}\n\n{}", without_trailing_white_space(*earlier), heading,
                             log_underline(heading.size()), text);
    }
  }
  return write_file_durably(log_path, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

}  // namespace sonvella::ripper

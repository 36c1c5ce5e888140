// The rip log: the plain-text report a finished rip leaves in its album folder (disc, release,
// drive, format, read offset, what the CUETools database knew, the table of contents, one block per
// track and a verdict), and the rule that writes it: a full rip replaces an earlier log, a partial
// re-rip extends it. Building the text is pure; only `append_rip_log` touches the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/drive/io_error.h"
#include "apps/ripper/core/drive/toc.h"
#include "apps/ripper/core/rip_job.h"
#include "apps/ripper/core/rip_records.h"

namespace sonvella::ripper {

// The MusicBrainz web site whose release pages the log links to.
inline constexpr std::string_view musicbrainz_site = "https://musicbrainz.org";

// "Rip log disc {n}.txt" on a release of several discs, else "Rip log.txt".
std::string rip_log_file_name(const AlbumMeta& album);

// The whole log text, ending with one line feed. Never fails.
std::string write_rip_log(const Toc& toc, const AlbumMeta& album, const RipJob& job, const RipReport& report);

// "{m}:{ss}.{ff}" of a count of CD frames (75 a second); negative counts give negative parts.
std::string msf_text(std::int64_t frames);

// The dynamic-range values of the results that have one, in order.
std::vector<double> collect_track_drs(const std::vector<RipTrackResult>& results);

// Every result's track number as decimal text, in order.
std::vector<std::string> track_number_texts(const std::vector<RipTrackResult>& results);

// n "=" characters.
std::string log_underline(std::size_t n);

// Writes `text` to `log_path`: a partial rip (job.tracks names fewer than `audio_track_count`
// tracks) appends it under a "Ripped again: …" heading to an earlier log that reads as UTF-8;
// anything else replaces the file. The file is written under a temporary name and renamed over the
// target, so a full disk or a crash leaves the earlier log as it was. Failure: the system's error.
std::expected<void, IoError> append_rip_log(const std::filesystem::path& log_path, std::string_view text,
                                            const RipJob& job, std::size_t audio_track_count,
                                            const RipReport& report);

}  // namespace sonvella::ripper

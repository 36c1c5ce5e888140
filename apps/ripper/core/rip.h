// The rip driver: one whole rip of a disc into a named album folder. Plans the chosen tracks, reads
// each once into the rip's own temporary folder, runs the CUETools check and read-offset search,
// reads again what the database doesn't confirm, encodes and checks every track, writes the files,
// the cover and the rip log, and reports progress to the caller's sink.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/ctdb_check.h"
#include "apps/ripper/core/drive/cd_drive.h"
#include "apps/ripper/core/drive/clock.h"
#include "apps/ripper/core/drive/io_error.h"
#include "apps/ripper/core/drive/toc.h"
#include "apps/ripper/core/encode.h"
#include "apps/ripper/core/rip_job.h"
#include "apps/ripper/core/rip_records.h"

namespace sonvella::ripper {

// How a rip ended without a report: the encoder's error, the sink's stop, or an I/O failure.
struct RipError {
  enum class Kind : std::uint8_t { Encoding, Stopped, Io };
  Kind kind = Kind::Io;
  std::optional<FlacVerifyError> encoding;
  std::optional<IoError> io;

  static RipError stopped() { return RipError{Kind::Stopped, std::nullopt, std::nullopt}; }
  static RipError from(IoError error) { return RipError{Kind::Io, std::nullopt, std::move(error)}; }
  static RipError from(FlacVerifyError error) { return RipError{Kind::Encoding, std::move(error), std::nullopt}; }
  // "Stopped", the encoder's message, or the I/O error's sentence.
  std::string text() const;
};

// Takes each progress value on the rip's thread and answers go on, stop or skip.
using RipSink = std::function<ProgressAnswer(const RipProgress&)>;

// Where the rip may fail on purpose in tests: called before each write with its kind ("raw",
// "cover", "track", "log") and the path; an error answer fails that write as the disk would.
using RipFileFault = std::function<std::optional<IoError>(std::string_view kind, const std::filesystem::path& path)>;

// What a test may replace; the defaults are the system's temporary folder and clock.
struct RipEnvironment {
  std::optional<std::filesystem::path> temporary_root;                 // default: temp_directory_path (TMPDIR)
  std::function<std::uint64_t()> nanoseconds_since_1970;                // names the temporary folder
  RipFileFault file_fault;
  // The clock secure reading measures its retry budget with; default: the steady clock.
  const Clock* clock = nullptr;
  // Runs on each raw file after it is written and before it is read back (tests shorten it).
  std::function<void(const std::filesystem::path&)> after_raw_write;
};

// The plan: each chosen audio track once (its first entry in the table), in table order, with its
// 1-based position among the disc's audio tracks.
std::vector<PlannedTrack> plan_tracks(const Toc& toc, const AlbumMeta& album, const RipJob& job);

// The album folder this disc's files go to: `wanted` when it is free or already this disc's (its
// log for this disc number names this disc id, or it has no such log and none of `file_names`),
// else the first "<wanted> (2)", "<wanted> (3)", … that is. Looks only; creates nothing.
std::filesystem::path this_discs_album_folder(const std::filesystem::path& wanted, const AlbumMeta& album,
                                              std::span<const std::string> file_names);

// One whole rip. The drive is read, the sink called and the files written on the caller's thread,
// in the order the records give; workers write each first read's raw file while the drive reads
// the next, and make the next track ready (read back, and encoded, checked and measured when the
// database confirmed it) while one is saved, so at most two tracks' audio is in memory. Every
// worker has finished when it returns. Exactly one outcome: the report, or one `RipError` (a
// throwing sink or allocation failure included). The temporary folder is always removed; track
// files, the cover and the log are written under "<name>.part" and renamed into place, so an
// earlier file of that name stays whole until a new one replaces it.
std::expected<RipReport, RipError> rip_disc(CdDrive& drive, const Toc& toc, const AlbumMeta& album,
                                            std::optional<std::span<const std::uint8_t>> cover, const RipJob& job,
                                            const RipSink& sink, const RipEnvironment& environment = {});

}  // namespace sonvella::ripper

#include "apps/ripper/core/rip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/dr.h"
#include "apps/ripper/core/file_output.h"
#include "apps/ripper/core/large_buffer.h"
#include "apps/ripper/core/naming.h"
#include "apps/ripper/core/raw_file.h"
#include "apps/ripper/core/riplog.h"
#include "apps/ripper/core/secure.h"
#include "apps/ripper/core/tags.h"
#include "platform/atomic_file.h"

namespace sonvella::ripper {
namespace {

constexpr std::int64_t kSectorSamples = 588;
constexpr std::int64_t kSpinUpBatch = 26;

// Ends the rip early with the sink's stop, or with an I/O error, through one exception type so
// that each stage stays a straight line; `rip_disc` turns it into its one `RipError`.
struct RipEnded {
  RipError error;
};

[[noreturn]] void fail_io(IoError error) { throw RipEnded{RipError::from(std::move(error))}; }
[[noreturn]] void fail_os(int code) { fail_io(IoError::from_os(code)); }

void ask(const RipSink& sink, const RipProgress& progress) {
  if (sink(progress) == ProgressAnswer::stop) throw RipEnded{RipError::stopped()};
}

void check_fault(const RipEnvironment& environment, std::string_view kind, const std::filesystem::path& path) {
  if (!environment.file_fault) return;
  if (auto error = environment.file_fault(kind, path)) fail_io(std::move(*error));
}

// The rip's own temporary folder, made exclusively (mode 0700) so nobody else can plant files or
// links in it; removed with everything in it however the rip ends.
class RipTempDir {
 public:
  RipTempDir(const RipEnvironment& environment) {
    const auto root = environment.temporary_root ? *environment.temporary_root : std::filesystem::temp_directory_path();
    const std::uint64_t nanoseconds = environment.nanoseconds_since_1970 ? environment.nanoseconds_since_1970() : now();
    for (unsigned attempt = 0;; ++attempt) {
      std::string name = fmt::format("sonvella-rip-{}-{}", ::getpid(), nanoseconds);
      if (attempt > 0) name += fmt::format("-{}", attempt);
      auto candidate = root / name;
      if (::mkdir(candidate.c_str(), 0700) == 0) {
        path_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST || attempt >= 1000) fail_os(errno);
    }
  }
  ~RipTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RipTempDir(const RipTempDir&) = delete;
  RipTempDir& operator=(const RipTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static std::uint64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  }
  std::filesystem::path path_;
};

std::filesystem::path raw_file(const RipTempDir& temp, const PlannedTrack& track) {
  return temp.path() / fmt::format("track-{:02}.raw", track.number);
}

// The first read of a track as written: exactly (end − start + 5,880) × 4 bytes.
std::size_t raw_file_size(const PlannedTrack& track) {
  return static_cast<std::size_t>((track.end - track.start + 2 * kFirstReadMargin) * 4);
}

// Writes a file the user keeps under a temporary name beside it and renames it into place.
void write_kept_file(const RipEnvironment& environment, std::string_view kind, const std::filesystem::path& path,
                     std::span<const std::uint8_t> bytes) {
  check_fault(environment, kind, path);
  if (auto written = write_file_durably(path, bytes); !written) fail_io(written.error());
}

void make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) fail_os(error.value());
}

const TrackMeta& meta_of(const AlbumMeta& album, std::uint8_t number) {
  return *std::find_if(album.tracks.begin(), album.tracks.end(),
                       [number](const TrackMeta& meta) { return meta.number == number; });
}

float fraction_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 1.0f;
  return std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
}

ReadProgress first_read_progress(const RipSink& sink, std::uint8_t number) {
  return [&sink, number](ReadProgressKind kind, std::uint64_t done, std::uint64_t total) -> std::uint8_t {
    const auto answer = sink(TrackProgress{number, TrackStep::reading, fraction_of(done, total), kind == ReadProgressKind::slow});
    return answer == ProgressAnswer::stop ? 1 : 0;  // a skip means nothing while a track is first read
  };
}

ReadProgress reread_progress(const RipSink& sink, std::uint8_t number) {
  return [&sink, number](ReadProgressKind kind, std::uint64_t done, std::uint64_t total) -> std::uint8_t {
    const bool checking = kind == ReadProgressKind::first_pass || kind == ReadProgressKind::compare_pass;
    return static_cast<std::uint8_t>(sink(TrackProgress{number, checking ? TrackStep::checking : TrackStep::rereading,
                                                        fraction_of(done, total), kind == ReadProgressKind::slow}));
  };
}

// Room for the longest first read, whole sectors either side included, so that no later track
// outgrows the buffer and has its read land in fresh memory.
std::size_t largest_first_read(std::span<const PlannedTrack> plan) {
  std::int64_t frames = 0;
  for (const PlannedTrack& track : plan) frames = std::max(frames, track.end - track.start + 2 * kFirstReadMargin);
  return static_cast<std::size_t>((frames / kSectorSamples + 2) * kSectorSamples * 4);
}

std::int64_t disc_end_of(const Toc& toc) { return toc.leadouts.empty() ? audio_end_lba(toc) : toc.leadouts.back(); }

void spin_up(CdDrive& drive, const PlannedTrack& first, std::int64_t disc_end, std::int64_t sectors) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kSpinUpBatch * 2352));
  const std::int64_t from = std::max<std::int64_t>(0, first.start / kSectorSamples);
  const std::int64_t last = std::min(from + sectors, disc_end - kSpinUpBatch);
  for (std::int64_t sector = from; sector < last; sector += kSpinUpBatch) {
    std::fill(buffer.begin(), buffer.end(), 0);
    (void)drive.read_cdda_sectors(sector, buffer);  // only to wake the drive: data and errors are not used
  }
}

// The outcome of the first reads: every track's matches with the database (by index), and the
// two buffers the reads went through; `last` holds the last track's read.
struct FirstReads {
  std::map<std::uint64_t, std::vector<CtdbMatch>> matches;
  std::vector<std::uint8_t> last;
  std::vector<std::uint8_t> spare;
};

// Writes one first read to its raw file and looks for its matches, on a worker; hands the buffer back.
std::vector<std::uint8_t> keep_first_read(const RipTempDir& temp, RawFiles& raw_files,
                                          const RipEnvironment& environment, const PlannedTrack& track,
                                          const CtdbDisc& disc, std::vector<std::uint8_t> bytes,
                                          std::vector<CtdbMatch>& matches) {
  const auto path = raw_file(temp, track);
  check_fault(environment, "raw", path);
  if (auto error = raw_files.write(path, bytes)) fail_io(std::move(*error));
  if (environment.after_raw_write) environment.after_raw_write(path);
  if (!disc.entries.empty()) matches = first_read_matches(track, disc, bytes);
  return bytes;
}

// Reads every planned track once on the caller's thread (sending its progress), while the previous
// read is kept on a worker. Two buffers take turns, each with room for the longest track.
FirstReads read_first_reads(CdDrive& drive, std::span<const PlannedTrack> plan, const CtdbDisc& disc,
                            std::int64_t disc_end, const RipTempDir& temp, RawFiles& raw_files, const RipSink& sink,
                            const Clock& clock, const RipEnvironment& environment) {
  FirstReads reads;
  const std::size_t room = largest_first_read(plan);
  reserve_large(reads.last, room);
  reserve_large(reads.spare, room);
  std::future<std::vector<std::uint8_t>> keeping;
  for (const auto& track : plan) {
    const ReadRange range{.start = track.start - kFirstReadMargin, .end = track.end + kFirstReadMargin,
                          .discEnd = disc_end, .offset = disc.readOffset, .reads = 1};
    auto read = secure_read(drive, range, std::nullopt, first_read_progress(sink, track.number), clock,
                            std::move(reads.spare));
    if (!read) throw RipEnded{RipError::stopped()};
    if (keeping.valid()) reads.last = keeping.get();
    auto& matches = reads.matches[track.index];
    keeping = std::async(std::launch::async, keep_first_read, std::cref(temp), std::ref(raw_files),
                         std::cref(environment), track, std::cref(disc), std::move(read->bytes), std::ref(matches));
    reads.spare = std::move(reads.last);
  }
  if (keeping.valid()) reads.last = keeping.get();
  return reads;
}

// What every track's preparation reads; shared by the rip's thread and the worker, never changed.
struct TrackPreparation {
  const RipTempDir& temp;
  RawFiles& raw_files;  // used by one preparation at a time
  const AlbumMeta& album;
  const RipJob& job;
  const CtdbDisc& disc;
  const CtdbCheck& check;
  const std::optional<Cover>& cover;
};

// A track made ready before its turn: its first read, or its settled audio when the database
// confirmed it, and then its encoded file, CRC and dynamic range.
struct PreparedTrack {
  std::vector<std::uint8_t> first_read;
  std::optional<SettledTrack> settled;
  std::optional<std::expected<Bytes, FlacVerifyError>> encoded;
  std::string crc;
  std::optional<double> dr;
};

// Encodes settled audio and measures it; an encoding error stays in `encoded` for its turn. The
// CRC and the dynamic range, each one pass over the audio, are worked out beside the encoder.
void finish_track(const TrackPreparation& preparation, const PlannedTrack& track, PreparedTrack& prepared) {
  const auto& audio = prepared.settled->audio;
  auto measures = std::async(std::launch::async, [&audio] {
    return std::pair(crc32_hex(crc32_of(audio)), track_dynamic_range(audio));
  });
  const TagList tags = rip_track_tags(preparation.album, meta_of(preparation.album, track.number));
  const RipJob& job = preparation.job;
  prepared.encoded = encode_track(job.format, job.aacKbps, job.mp3Quality, audio, tags, preparation.cover);
  std::tie(prepared.crc, prepared.dr) = measures.get();
}

// Reads a track's raw file back into `buffer`'s memory and removes the file, which nothing needs
// again; when the database confirmed the track, settles and finishes it too. Touches no drive and
// sends nothing, so it runs on a worker; a read-back failure is thrown for the track's turn.
PreparedTrack prepare_track(const TrackPreparation& preparation, PlannedTrack track, std::vector<std::uint8_t> buffer) {
  PreparedTrack prepared;
  const auto path = raw_file(preparation.temp, track);
  if (auto error = preparation.raw_files.read(path, raw_file_size(track), buffer)) fail_io(std::move(*error));
  ::unlink(path.c_str());
  prepared.settled = settle_verified_audio(track, std::move(buffer), preparation.check);
  if (!prepared.settled) {
    prepared.first_read = std::move(buffer);
    return prepared;
  }
  finish_track(preparation, track, prepared);
  return prepared;
}

std::future<PreparedTrack> start_preparing(const TrackPreparation& preparation, const PlannedTrack& track,
                                           std::vector<std::uint8_t> buffer) {
  return std::async(std::launch::async, prepare_track, std::cref(preparation), track, std::move(buffer));
}

bool log_names_disc(const std::filesystem::path& log, const std::string& disc_id) {
  const auto text = platform::read_whole_file(log);
  if (!text) return false;
  const std::string line = "Disc ID: " + disc_id;
  for (std::size_t at = 0; (at = text->find(line, at)) != std::string::npos; at += line.size()) {
    const bool starts_line = at == 0 || (*text)[at - 1] == '\n';
    const std::size_t after = at + line.size();
    if (starts_line && (after == text->size() || (*text)[after] == '\n')) return true;
  }
  return false;
}

std::expected<RipReport, RipError> rip(CdDrive& drive, const Toc& toc, const AlbumMeta& album,
                                       std::optional<std::span<const std::uint8_t>> cover_bytes, const RipJob& job,
                                       const RipSink& sink, const RipEnvironment& environment) {
  if (auto valid = check_toc(toc); !valid) {
    IoError error = IoError::fixed(IoErrorKind::invalid_data, std::string(toc_error_message(valid.error())));
    error.toc_error = valid.error();
    return std::unexpected(RipError::from(std::move(error)));
  }
  const auto audio = audio_tracks(toc);
  if (audio.empty())
    return std::unexpected(RipError::from(IoError::fixed(IoErrorKind::invalid_data, "the disc has no audio tracks")));
  const std::vector<PlannedTrack> plan = plan_tracks(toc, album, job);
  const std::int64_t disc_end = disc_end_of(toc);
  const CtdbDisc disc{.audioTracks = audio.size(),
                      .audioLength = (audio_end_lba(toc) - audio.front().get().lba) * kSectorSamples,
                      .entries = job.ctdbEntries,
                      .readOffset = job.readOffset};

  const RipTempDir temp(environment);
  const Clock& clock = environment.clock ? *environment.clock : steady_clock();

  if (!plan.empty() && job.spinUpSectors > 0) {
    ask(sink, SpinningUp{});
    spin_up(drive, plan.front(), disc_end, job.spinUpSectors);
  }

  // The drive reads each track while the previous one's raw file is written and its matches with
  // the database are looked for, so the drive never waits for the disk.
  RawFiles raw_files;
  FirstReads first_reads = read_first_reads(drive, plan, disc, disc_end, temp, raw_files, sink, clock, environment);

  ask(sink, Verifying{});
  const CtdbCheck check = decide_ctdb_check(plan, disc, first_reads.matches);
  ask(sink, Plan{check.recheck});

  std::vector<std::string> file_names;
  for (const auto& track : plan)
    file_names.push_back(track_file_name(track.number, meta_of(album, track.number).title, album.discNumber,
                                         album.discTotal, job.format));
  const auto folder = this_discs_album_folder(album_folder(job.folder, album, job.format), album, file_names);
  const std::optional<Cover> cover = cover_bytes ? cover_image(*cover_bytes) : std::nullopt;

  RipReport report;
  report.folder = folder;
  report.offset = check.offset;
  if (check.trusted) report.learnedOffset = check.offset;
  // Each track is made ready (read back, and encoded when the database confirmed it) on a worker
  // while the one before it is saved; what the user sees still happens track by track, in order.
  // At most two tracks are in memory: the one being saved, held as its encoded file alone once it
  // is encoded, and the next, whose read goes into the audio memory the saved one no longer needs.
  const TrackPreparation preparation{temp, raw_files, album, job, disc, check, cover};
  std::vector<std::uint8_t>().swap(first_reads.spare);
  std::future<PreparedTrack> next;
  if (!plan.empty()) next = start_preparing(preparation, plan.front(), std::move(first_reads.last));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedTrack& track = plan[i];
    const TrackMeta& meta = meta_of(album, track.number);
    PreparedTrack prepared = next.get();
    if (i + 1 < plan.size()) {
      // A track still to be read again and encoded here keeps its audio; the next then reads into
      // fresh memory.
      std::vector<std::uint8_t> buffer;
      if (prepared.encoded) buffer = std::move(prepared.settled->audio);
      next = start_preparing(preparation, plan[i + 1], std::move(buffer));
    }
    if (!prepared.settled) {
      prepared.settled = settle_track_audio(track, std::move(prepared.first_read), disc, check, drive, disc_end,
                                            reread_progress(sink, track.number), clock);
      if (!prepared.settled) throw RipEnded{RipError::stopped()};
    }
    ask(sink, TrackProgress{track.number, TrackStep::saving, 0.0f, false});
    if (!prepared.encoded) {
      finish_track(preparation, track, prepared);
      std::vector<std::uint8_t>().swap(prepared.settled->audio);  // only the encoded file is written
    }
    if (!*prepared.encoded) throw RipEnded{RipError::from(std::move(prepared.encoded->error()))};
    const Bytes& encoded = **prepared.encoded;

    if (i == 0) {
      make_folder(folder);
      if (cover_bytes && cover) {
        const auto cover_path = folder / cover_file_name(*cover_bytes);
        write_kept_file(environment, "cover", cover_path, *cover_bytes);
        report.cover = cover_path;
      }
    }
    const auto path = folder / file_names[i];
    write_kept_file(environment, "track", path, encoded);

    RipTrackResult result;
    result.number = track.number;
    result.title = meta.title;
    result.file = path;
    result.crc = std::move(prepared.crc);
    result.outcome = prepared.settled->outcome;
    result.stats = std::move(prepared.settled->stats);
    result.preEmphasis = track.preEmphasis;
    result.dr = prepared.dr;
    result.bytes = encoded.size();
    ask(sink, TrackDone{result});
    report.tracks.push_back(std::move(result));
  }

  make_folder(folder);
  report.log = folder / rip_log_file_name(album);
  const auto drs = collect_track_drs(report.tracks);
  report.dr = album_dynamic_range(drs);
  const std::string text = write_rip_log(toc, album, job, report);
  check_fault(environment, "log", report.log);
  if (auto written = append_rip_log(report.log, text, job, audio.size(), report); !written) fail_io(written.error());
  return report;
}

}  // namespace

std::string RipError::text() const {
  switch (kind) {
    case Kind::Stopped: return "Stopped";
    case Kind::Encoding: return encoding ? encoding->message() : "Encoding failed";
    case Kind::Io: return io ? io->text() : "I/O error";
  }
  return "";
}

std::vector<PlannedTrack> plan_tracks(const Toc& toc, const AlbumMeta& album, const RipJob& job) {
  std::vector<PlannedTrack> plan;
  std::set<std::uint8_t> taken;
  std::uint64_t position = 0;
  for (const TocEntry& entry : audio_tracks(toc)) {
    ++position;
    const bool chosen = job.tracks.empty() || std::ranges::find(job.tracks, entry.number) != job.tracks.end();
    const bool named = std::ranges::any_of(album.tracks, [&](const TrackMeta& meta) { return meta.number == entry.number; });
    // A table may list a number twice; its first audio entry is the track, so no two reads share a file.
    if (!chosen || !named || !taken.insert(entry.number).second) continue;
    plan.push_back(PlannedTrack{.index = position,
                                .start = entry.lba * kSectorSamples,
                                .end = toc.leadouts.empty() ? 0 : track_end_lba(toc, entry) * kSectorSamples,
                                .number = entry.number,
                                .preEmphasis = entry.preEmphasis});
  }
  return plan;
}

std::filesystem::path this_discs_album_folder(const std::filesystem::path& wanted, const AlbumMeta& album,
                                              std::span<const std::string> file_names) {
  const std::string log_name = rip_log_file_name(album);
  std::filesystem::path candidate = wanted;
  for (unsigned n = 2; n < 10000; ++n) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error) && !error) return candidate;
    const auto log = candidate / log_name;
    if (std::filesystem::exists(log, error)) {
      if (log_names_disc(log, album.discId)) return candidate;
    } else if (std::ranges::none_of(file_names, [&](const std::string& name) {
                 return std::filesystem::exists(candidate / name, error);
               })) {
      return candidate;
    }
    candidate = wanted;
    candidate += fmt::format(" ({})", n);
  }
  return candidate;
}

std::expected<RipReport, RipError> rip_disc(CdDrive& drive, const Toc& toc, const AlbumMeta& album,
                                            std::optional<std::span<const std::uint8_t>> cover, const RipJob& job,
                                            const RipSink& sink, const RipEnvironment& environment) {
  try {
    return rip(drive, toc, album, cover, job, sink, environment);
  } catch (RipEnded& ended) {
    return std::unexpected(std::move(ended.error));
  } catch (const std::exception& error) {
    return std::unexpected(RipError::from(IoError::fixed(IoErrorKind::other, fmt::format("The rip failed ({})", error.what()))));
  } catch (...) {
    return std::unexpected(RipError::from(IoError::fixed(IoErrorKind::other, "The rip failed")));
  }
}

}  // namespace sonvella::ripper

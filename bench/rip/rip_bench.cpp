// rip_disc of a 10-track, 40-minute disc image that the CUETools database knows, into FLAC (reading,
// the check, encoding, the decode check and writing), beside `flac -5` + `flac -t` of the same tracks as WAV files plus one CRC-32
// pass over their audio, in the same run. Target: ratio at most 1.3. Peak memory is printed beside
// the image and the longest track, and the rip's own (what it held above the image) as a multiple
// of the longest track: a rip holds one track's audio and two encoded files at a time, never the disc.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/rip.h"
#include "platform/atomic_file.h"
#include "platform/free_memory.h"

using namespace sonvella::ripper;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  sonvella::platform::map_large_blocks_apart();  // as the program does at its start
  const fs::path folder = fs::temp_directory_path() / fmt::format("sonvella-bench-rip-{}", getpid());
  fs::create_directories(folder);
  // Ten tracks of 3 to 5.4 minutes (40 minutes in all), a mix of noise and tones like music's spread.
  DiscImageBuilder builder;
  std::int64_t longest = 0;
  for (int i = 0; i < 10; ++i) {
    const std::int64_t sectors = (180 + 16 * i) * 75;
    longest = std::max(longest, sectors);
    Sound sound = i % 2 ? Sound{.kind = SoundKind::tone, .hz = 220.0 + 50 * i, .amplitude = 0.6}
                        : Sound{.kind = SoundKind::noise, .seed = static_cast<std::uint64_t>(i + 1), .amplitude = 0.3};
    builder.track({.sectors = sectors, .sound = sound});
  }
  ImageDrive drive(builder.build(), {.cacheSectors = 0});
  const DiscImage& disc = drive.image();
  const long before = peak_kib();

  RipJob job;
  job.folder = folder / "out";
  job.spinUpSectors = 0;
  const AlbumMeta album = manual_album_meta(disc.toc);
  // The database knows this pressing, as it does most discs: every track verifies on its first read.
  const auto plan = plan_tracks(disc.toc, album, job);
  const CtdbDisc ctdb{.audioTracks = plan.size(), .audioLength = audio_end_lba(disc.toc) * 588};
  CtdbEntry entry{.id = "bench", .confidence = 5};
  for (const auto& track : plan) {
    const auto window = ctdb_window(ctdb, track);
    entry.trackcrcs.push_back(crc32_of(std::span(disc.audio).subspan(static_cast<std::size_t>((track.start + window.begin) * 4),
                                                                     static_cast<std::size_t>((window.end - window.begin) * 4))));
  }
  job.ctdbEntries = {entry};
  auto start = std::chrono::steady_clock::now();
  // Where the time goes: the first reads end at "verifying", the check at "plan". Each track is
  // encoded and checked ahead, while the one before it is written: the time up to its "saving" is
  // spent waiting for that, and its "saving" to "trackDone" writing the file.
  double reads = 0, check = 0, waiting = 0, writing = 0, mark = 0;
  const auto report = rip_disc(drive, disc.toc, album, std::nullopt, job, [&](const RipProgress& progress) {
    const double now = seconds_since(start);
    if (std::holds_alternative<Verifying>(progress)) reads = now;
    if (std::holds_alternative<Plan>(progress)) check = now - reads;
    if (std::holds_alternative<TrackDone>(progress)) writing += now - mark;
    if (const auto* track = std::get_if<TrackProgress>(&progress); track && track->step == TrackStep::saving)
      waiting += now - mark;
    if (!std::holds_alternative<TrackProgress>(progress) || std::get<TrackProgress>(progress).step == TrackStep::saving)
      mark = now;
    return ProgressAnswer::continue_;
  });
  const double ours = seconds_since(start);
  if (!report) {
    std::fprintf(stderr, "bench: %s\n", report.error().text().c_str());
    return 1;
  }
  const long peak = peak_kib();

  // The reference: each track as a WAV file through flac -5 and flac -t, and a CRC-32 of its audio.
  const fs::path wavs = folder / "wav";
  fs::create_directories(wavs);
  for (const TocEntry& track : audio_tracks(disc.toc)) {
    const auto begin = static_cast<std::size_t>(track.lba * 2352);
    const auto end = static_cast<std::size_t>(track_end_lba(disc.toc, track) * 2352);
    const auto raw = wavs / fmt::format("{:02}.raw", track.number);
    (void)sonvella::platform::replace_file(raw, std::string_view(reinterpret_cast<const char*>(disc.audio.data()) + begin, end - begin));
    std::system(fmt::format("sox -t raw -r 44100 -b 16 -c 2 -e signed-integer -L '{0}' '{1}.wav' && rm '{0}'",
                            raw.string(), (wavs / fmt::format("{:02}", track.number)).string()).c_str());
  }
  start = std::chrono::steady_clock::now();
  std::system(fmt::format("cd '{}' && flac -s -f -5 *.wav && flac -s -t *.flac", wavs.string()).c_str());
  (void)crc32_of(disc.audio);
  const double reference = seconds_since(start);

  std::printf("rip_disc, 10 tracks, 40 min, FLAC: %.2f s   flac -5 + flac -t + one CRC-32 pass: %.2f s   ratio %.2f\n",
              ours, reference, ours / reference);
  std::printf("  first reads %.2f s, check %.2f s, waiting for tracks to be encoded and checked %.2f s, writing them %.2f s\n",
              reads, check, waiting, writing);
  const double longest_mib = longest * 2352 / 1048576.0;
  const double own_mib = (peak - before) / 1024.0;
  std::printf("peak memory: %.1f MiB during the rip (%.1f MiB before it, with the image)   image %.1f MiB   longest track %.1f MiB\n",
              peak / 1024.0, before / 1024.0, disc.audio.size() / 1048576.0, longest_mib);
  std::printf("the rip's own peak (above the image's): %.1f MiB = %.2f x its longest track (target at most 3)\n", own_mib,
              own_mib / longest_mib);
  fs::remove_all(folder);
  return 0;
}

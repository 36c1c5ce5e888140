// bench_tag_edit: an album PATCH's safe tag edit of 12 FLAC files (~25 MB) through
// write_tags_safely, beside what it can't do without (`cp` twice and `sha1sum` twice of the same
// files, then `sync`: the edit keeps a copy, writes a temporary one, fingerprints both and flushes
// them). Prints the ratio and the edit's parts measured one by one on the same files: copies,
// fingerprints, tag writes, read-backs and the refresh of the rows. Best of three runs each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/edit/safe_write.h"
#include "apps/desktop/library/edit/tag_writer.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/ffmpeg/fingerprint.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sonvella;

// Keep this below 100: the two-digit names made below sort in track order only up to 99, and 101
// would repeat the name "01.flac".
constexpr int files = 12;
constexpr int runs = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives back std::system's status, 0 when the command succeeded. The command goes through the
// shell, so unquoted wildcards in it are expanded.
int run(const std::string& command) { return std::system(command.c_str()); }

// Hands the run's index to the work, so that a run can differ from the one before it, and keeps
// the shortest time. The work's own failures aren't seen here: a run that failed is timed like the
// others.
template <class Work>
double best_of(Work work) {
  // Higher than any real run, so the first run always replaces it.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work(i);
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  // A writable array, not a literal pointer, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/sonvella-bench-tag-edit-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const auto music = root / "music";
  const auto album = music / "Album";
  std::filesystem::create_directories(album);
  // Noise doesn't compress: about 2 MB of FLAC per file.
  if (run("sox -V1 -n -r 44100 -c 2 -b 16 '" + (root / "noise.wav").string() + "' synth 12 whitenoise vol 0.5") != 0)
    return 1;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i <= files; ++i) {
    // Dropping the first digit pads the number: i = 3 gives "103", then "03.flac".
    const auto path = album / (std::to_string(100 + i).substr(1) + ".flac");
    if (run("flac -s -f -o '" + path.string() + "' '" + (root / "noise.wav").string() + "'") != 0) return 1;
    // Tagged before the scan, so the library first sees the files with the album "Old".
    run("metaflac --set-tag=ALBUM=Old --set-tag=DATE=2001-05-03 --set-tag=TITLE=" + std::to_string(i) + " '" +
        path.string() + "'");
    paths.push_back(path);
  }
  std::uint64_t bytes = 0;
  for (const auto& path : paths) bytes += std::filesystem::file_size(path);

  // The first * below unwraps the result and the second the pointer in it; opened stays in scope
  // to the end of main, so the reference holds.
  auto opened = open_library_state(root / "data", 0);
  if (!opened) return 1;
  Library& library = **opened;
  {
    // The block ends the hold on the connection before scan_folder is given the library.
    auto hold = library.conn.lock();
    (void)hold->exec("INSERT INTO folders (path, added_at) VALUES ('" + music.string() + "', 0)");
  }
  (void)scan_folder(library, music.string());
  {
    auto hold = library.conn.lock();
    (void)regroup_tracks(hold.db());
  }
  EditList edits;
  {
    auto hold = library.conn.lock();
    // Each track starts with an empty edit; the timed runs fill in the album.
    auto query = hold->prepare("SELECT id FROM tracks ORDER BY path");
    while (*query->step()) edits.push_back({query->text(0), {}});
  }

  // The album becomes "Album 0", "Album 1", then "Album 2", so no run asks for the value the run
  // before it set. A failure is reported on stderr and the bench goes on.
  const double edit = best_of([&](int i) {
    for (auto& one : edits) one.edit.album = FieldChange<std::string>::set("Album " + std::to_string(i));
    if (auto done = write_tags_safely(library, edits); !done) std::fprintf(stderr, "edit: %s\n", done.error().c_str());
  });
  const auto copies = root / "copies";
  const double reference = best_of([&](int) {
    // Fresh folders each run, so cp creates its files anew instead of overwriting the last run's.
    // This clearing is part of the measured time.
    std::filesystem::remove_all(copies);
    std::filesystem::create_directories(copies / "a");
    std::filesystem::create_directories(copies / "b");
    // The source stays outside the quotes because the shell wouldn't expand a quoted *; the path
    // from the template above holds no blanks.
    run("cp " + (album / "*.flac").string() + " '" + (copies / "a").string() + "'");
    run("cp " + (album / "*.flac").string() + " '" + (copies / "b").string() + "'");
    run("sha1sum " + (copies / "a" / "*.flac").string() + " > /dev/null");
    run("sha1sum " + (copies / "b" / "*.flac").string() + " > /dev/null");
    run("sync");
  });

  // The parts, one by one over the same files.
  const auto scratch = root / "scratch.flac";
  // Two copies for each file, as in the edit, so a run makes 24 for the 12 files. The fingerprints
  // below are doubled for the same reason.
  const double copy_part = best_of([&](int) {
    for (const auto& path : paths) {
      (void)copy_to_new_file(path, scratch);
      (void)copy_to_new_file(path, scratch);
    }
  });
  const double fingerprint_part = best_of([&](int) {
    for (const auto& path : paths) {
      (void)audio_fingerprint(path);
      (void)audio_fingerprint(path);
    }
  });
  TagEdit one_edit;
  one_edit.album = FieldChange<std::string>::set("Part");
  // Works on the album's own files, not on the scratch copy, and bypasses write_tags_safely.
  const double write_part = best_of([&](int) {
    for (const auto& path : paths) (void)write_tags(path, one_edit);
  });
  const double read_part = best_of([&](int) {
    for (const auto& path : paths) (void)read_tags(path);
  });
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each pair holds the folder exactly as it was inserted into the folders table, then the file's
  // path.
  for (const auto& path : paths) pairs.emplace_back(music.string(), path.string());
  const double refresh_part = best_of([&](int) { (void)refresh_tracks(library, pairs); });

  // Decimal megabytes: 25,400,000 bytes print as 25.4 MB.
  std::printf("album tag edit, %d FLAC files, %.1f MB\n", files, static_cast<double>(bytes) / 1e6);
  std::printf("  write_tags_safely            %7.3f s\n", edit);
  std::printf("  reference: cp x2 + sha1sum x2 + sync  %7.3f s\n", reference);
  // The target is only printed; the exit code is 0 whatever the ratio.
  std::printf("  ratio                        %7.2fx (target <= 1.3x)\n", edit / reference);
  std::printf("  parts: copies %.3f s, fingerprints %.3f s, tag writes %.3f s, read-backs %.3f s, refresh %.3f s\n",
              copy_part, fingerprint_part, write_part, read_part, refresh_part);
  std::filesystem::remove_all(root);
  return 0;
}

// bench_scan [--files N] [--library DIR] [--writer-only | --scan-only]: scans a synthetic library of N small FLAC and MP3 files
// and prints, in one run: the full scan with 6 workers and with 1, a bare TagLib loop over the
// same files (the floor), a rescan with nothing changed beside `find -printf '%s %T@'`, the
// peak memory of a process that scans and rescans, and the single writer on its own. Each time is
// the best of three interleaved runs.
#include <sqlite3.h>
#include <unistd.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/scan/log_copier.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/scan/watch.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sonvella;

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

// Peak resident memory of the process so far, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// One scan through the real machinery (start_scan, the scan thread, its workers), timed until
// its end's "library-changed" (a first scan's listings on the way come while it is scanning).
// With `read_albums`, each listing on the way is answered as the page does, by reading the album
// list under the library lock, beside the scan.
struct ScanRun {
  double seconds;
  std::uint64_t files;
  std::size_t listings = 0;        // "library-changed" before the end
  double first_albums_seconds = 0; // the first "library-changed", the end's where none came before
  double albums_read_seconds = 0;  // the album lists read on the way, the lock held
};

ScanRun timed_scan(App& app, Library& library, bool read_albums = false) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::size_t listings = 0, albums_asked = 0;
  double albums_read = 0;
  std::optional<Clock::time_point> first_albums;
  const auto subscription = app.events().subscribe([&](const Event& event) {
    if (event.name != "library-changed") return;
    std::lock_guard lock(mutex);
    if (!first_albums) first_albums = Clock::now();
    if (library.scanning.load()) {
      ++listings;
      if (read_albums) ++albums_asked;
    } else {
      done = true;
    }
    ended.notify_all();
  });
  std::jthread page;
  if (read_albums)
    page = std::jthread([&] {
      std::size_t answered = 0;
      for (;;) {
        {
          std::unique_lock lock(mutex);
          ended.wait(lock, [&] { return done || albums_asked > answered; });
          if (albums_asked == answered) return;
          answered = albums_asked;
        }
        auto hold = library.conn.lock();
        const auto read_start = Clock::now();
        (void)album_summaries(hold.db());
        albums_read += seconds_since(read_start);
      }
    });
  const auto start = Clock::now();
  start_scan(app);
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return done; });
  const double seconds = seconds_since(start);
  const double first = std::chrono::duration<double>(*first_albums - start).count();
  const std::size_t listed = listings;
  lock.unlock();
  if (page.joinable()) page.join();
  app.events().unsubscribe(subscription);
  // The scan thread's last step (the log's copy into the database file) runs after the event; the
  // next measurement waits for it rather than share the machine with it.
  std::promise<void> thread_ended;
  library.when_scan_ends([&] { thread_ended.set_value(); });
  thread_ended.get_future().wait();
  return {seconds, library.total.load(), listed, first, albums_read};
}

struct Fresh {
  std::unique_ptr<App> app;
  std::shared_ptr<Library> library;
};

Fresh fresh_library(const std::filesystem::path& data, const std::filesystem::path& music, unsigned workers,
                    NoOpener& opener) {
  std::filesystem::remove_all(data);
  Fresh fresh;
  fresh.app = std::make_unique<App>(AppFolders{data, data, data}, platform::make_scripted_dialogs("[]"), opener, 2);
  fresh.library = *open_library_state(data, 0);
  fresh.library->max_scan_workers = workers;
  fresh.app->manage(fresh.library);
  auto hold = fresh.library->conn.lock();
  auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
  insert->bind(1, music.string());
  (void)insert->run();
  return fresh;
}

double taglib_floor(const std::vector<AudioFile>& files, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> sink{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        TagLib::FileRef file(files[i].path.c_str(), true, TagLib::AudioProperties::Average);
        if (file.isNull() || !file.tag()) continue;
        sink += file.tag()->title().size() + file.tag()->artist().size() + file.tag()->album().size() +
                (file.audioProperties() ? file.audioProperties()->lengthInMilliseconds() : 0);
      }
    });
  for (auto& worker : workers) worker.join();
  return seconds_since(start);
}

// Where a row's cost goes in the writer: what its batches wrote, counted by SQLite.
struct WriterCounts {
  std::uint64_t rows = 0;
  std::uint64_t commits = 0;
  std::int64_t pages = 0;          // pages written to the log while the batches went in
  std::int64_t page_size = 0;
  std::int64_t count_moved = 0;    // the change count of tracks moved by this much
  std::int64_t statements = 0;     // statements run, BEGIN and COMMIT among them
  std::int64_t trigger_runs = 0;
  double batches_seconds = 0;      // the batches alone, before regrouping and the indexes
  double batches_cpu_seconds = 0;  // the writer thread's CPU time for them
};

// Pages the connection has written (to the log, or the database file at a checkpoint) since it
// was opened, as SQLite counts them. Measured here only: the program has no use for it.
std::int64_t pages_written(sql::Database& db) {
  int current = 0, highest = 0;
  if (sqlite3_db_status(db.native(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0) != SQLITE_OK) return 0;
  return current;
}

// Statements and trigger programs run on a connection, as SQLite reports each start to a tracer.
struct StatementRuns {
  std::int64_t statements = 0;
  std::int64_t triggers = 0;

  void attach(sql::Database& db) {
    sqlite3_trace_v2(
        db.native(), SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void* text) {
          auto* runs = static_cast<StatementRuns*>(self);
          ++(std::string_view(static_cast<const char*>(text)).starts_with("-- TRIGGER") ? runs->triggers
                                                                                        : runs->statements);
          return 0;
        },
        this);
  }
  static void detach(sql::Database& db) { sqlite3_trace_v2(db.native(), 0, nullptr, nullptr); }
};

// The writer on its own: every file's record read, and its row's values made, beforehand (the
// scan's workers make them), then written into an empty library 200 to a transaction by one
// writer as a first scan's folder writes and notes them (the log copied as seldom as in a scan),
// regrouped from its notes, and the lookup indexes built. What the single
// writer costs the scan.
double writer_alone(const std::filesystem::path& data, const std::filesystem::path& music,
                    const std::vector<AudioFile>& files, NoOpener& opener, double* cpu_seconds = nullptr,
                    WriterCounts* counts = nullptr) {
  std::vector<std::vector<ScannedTrack>> batches;
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (at % scan_batch_size == 0) batches.emplace_back().reserve(scan_batch_size);
    batches.back().push_back(scanned_track(read_track_file(music, files[at], false)));
  }
  auto fresh = fresh_library(data, music, 1, opener);
  constexpr const char* change_count = "SELECT count FROM change_counts WHERE name = 'tracks'";
  const auto [pages_before, count_before] = [&] {
    auto hold = fresh.library->conn.lock();
    return std::pair(pages_written(hold.db()), sql::query_integer(hold.db(), change_count).value_or(0));
  }();
  StatementRuns runs;
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_seconds();
  {
    // As a first scan does: its lookup indexes dropped, its page cache small until they are built.
    auto hold = fresh.library->conn.lock();
    (void)defer_track_lookup_indexes(hold.db());
    (void)hold->exec("PRAGMA cache_size = " + std::to_string(-first_scan_page_cache_kib));
    if (counts) runs.attach(hold.db());
  }
  // The log is copied as seldom as while a scan writes, and beside the writer as there.
  std::optional<LogCopier> log_copier(std::in_place, *fresh.library, scan_checkpoint_pages);
  InsertedGroups inserted;  // noted as a first scan notes its rows, and regrouped from them
  {
    BatchWriter writer(*fresh.library, true, &inserted);
    for (const auto& batch : batches) writer.write(batch);
  }
  const double batches_seconds = seconds_since(start);
  const double batches_cpu_seconds = thread_cpu_seconds() - cpu_start;
  {
    auto hold = fresh.library->conn.lock();
    if (counts) {
      counts->rows = files.size();
      counts->commits = batches.size();
      counts->pages = pages_written(hold.db()) - pages_before;
      counts->page_size = sql::query_integer(hold.db(), "PRAGMA page_size").value_or(0);
      counts->count_moved = sql::query_integer(hold.db(), change_count).value_or(0) - count_before;
      counts->statements = runs.statements;
      counts->trigger_runs = runs.triggers;
      counts->batches_seconds = batches_seconds;
      counts->batches_cpu_seconds = batches_cpu_seconds;
      StatementRuns::detach(hold.db());
    }
    (void)inserted.settle(hold.db());
    (void)build_track_lookup_indexes(hold.db());
  }
  log_copier.reset();
  if (cpu_seconds) *cpu_seconds = thread_cpu_seconds() - cpu_start;
  return seconds_since(start);
}

void print_writer_counts(const WriterCounts& counts) {
  if (counts.rows == 0 || counts.commits == 0) return;
  const double rows = static_cast<double>(counts.rows);
  // A log frame is its page and a 24-byte header.
  std::printf("  where a row goes in the writer: %.2f us a row for the batches alone (%.2f us of the writer's CPU time); "
              "%.3f statements, %.2f trigger runs and %.2f change counts a row; %.1f pages written a commit (table "
              "and indexes); %.0f log bytes a row\n",
              counts.batches_seconds / rows * 1e6, counts.batches_cpu_seconds / rows * 1e6,
              static_cast<double>(counts.statements) / rows, static_cast<double>(counts.trigger_runs) / rows,
              static_cast<double>(counts.count_moved) / rows,
              static_cast<double>(counts.pages) / static_cast<double>(counts.commits),
              static_cast<double>(counts.pages) * static_cast<double>(counts.page_size + 24) / rows);
}

// The peak resident memory, in MiB, of a process of its own (this program, --peak-child) that
// scans the library into an empty database and rescans it: what the scan holds, without the
// listing and records this benchmark keeps for its other figures. The child reports its own
// VmHWM: the peak of its own address space, not of the one it was started from.
double scan_process_peak_mib(std::size_t count, const std::filesystem::path& root) {
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak-child --files " +
                              std::to_string(count) + " --library '" + root.string() + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return 0;
  double peak = 0;
  if (std::fscanf(child, "%lf", &peak) != 1) peak = 0;
  return pclose(child) == 0 ? peak : 0;
}

double find_seconds(const std::filesystem::path& music) {
  const std::string command = "find '" + music.string() + "' -printf '%s %T@\\n' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10000;
  bool writer_only = false, scan_only = false, floor_only = false, peak_child = false;
  std::filesystem::path root = std::filesystem::temp_directory_path() / "sonvella-bench-scan";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--writer-only") writer_only = true;
    else if (option == "--scan-only") scan_only = true;
    else if (option == "--floor-only") floor_only = true;
    else if (option == "--peak-child") peak_child = true;
    else if (option == "--files" && i + 1 < argc) count = std::stoul(argv[++i]);
    else if (option == "--library" && i + 1 < argc) root = argv[++i];
  }
  const auto music = root / ("library-" + std::to_string(count));
  const auto data = root / "data";
  if (!std::filesystem::exists(music / ".complete")) {
    std::filesystem::remove_all(music);
    std::printf("generating %zu files in %s\n", count, music.c_str());
    const std::string command = std::string("/usr/bin/python3 '") + LIBRARY_GENERATOR + "' --count " +
                                std::to_string(count) + " --out '" + music.string() + "'";
    if (std::system(command.c_str()) != 0) return 1;
    std::ofstream(music / ".complete");
  }
  NoOpener opener;
  if (peak_child) {
    const auto peak_data = root / "data-peak";
    {
      auto fresh = fresh_library(peak_data, music, 6, opener);
      timed_scan(*fresh.app, *fresh.library);
        timed_scan(*fresh.app, *fresh.library);
      }
    std::filesystem::remove_all(peak_data);
    std::printf("%.1f\n", peak_mib());
    return 0;
  }
  // A library just generated is in the page cache; the listing warms the folders for every run.
  const auto files = list_audio_files(music);
  std::printf("library: %zu files\n", files.size());
  if (scan_only) {
    // For profiling a scan: one first scan with 6 workers, nothing else.
    auto fresh = fresh_library(data, music, 6, opener);
    const auto run = timed_scan(*fresh.app, *fresh.library);
    std::printf("full scan, 6 workers: %.3f s, first albums listed at %.3f s (%zu listings before the end)\n",
                run.seconds, run.first_albums_seconds, run.listings);
    {
      // What the page asks first at the end: the whole album list, the lookup indexes built.
      auto hold = fresh.library->conn.lock();
      const auto read_start = Clock::now();
      const auto albums = album_summaries(hold.db());
      std::printf("the album list read once the scan ended: %.3f s (%zu albums)\n", seconds_since(read_start),
                  albums.size());
    }
    // The page answers each listing by reading the album list, under the library lock.
    fresh = fresh_library(data, music, 6, opener);
    const auto read = timed_scan(*fresh.app, *fresh.library, true);
    std::printf("full scan, 6 workers, the album list read at each listing: %.3f s, first albums listed at %.3f s "
                "(%zu listings before the end, their album lists read in %.3f s; goal: the scan within a few %% of "
                "the one above, albums listed within a few seconds)\n",
                read.seconds, read.first_albums_seconds, read.listings, read.albums_read_seconds);
    std::filesystem::remove_all(data);
    return 0;
  }
  if (floor_only) {
    // For profiling beside a scan: bare TagLib on 6 threads, nothing else.
    std::printf("bare TagLib on 6 threads: %.3f s\n", taglib_floor(files, 6));
    return 0;
  }
  if (writer_only) {
    // For profiling the single writer: nothing else runs.
    double cpu = 0;
    WriterCounts counts;
    const double wall = writer_alone(data, music, files, opener, &cpu, &counts);
    std::printf("the writer alone: %.3f s (its thread's CPU time %.3f s)\n", wall, cpu);
    print_writer_counts(counts);
    std::filesystem::remove_all(data);
    return 0;
  }

  // Each figure is the best of three runs, the runs interleaved, so that a busy machine spoils
  // no single figure.
  constexpr int rounds = 3;
  ScanRun six{1e9, 0}, one{1e9, 0}, rescan{1e9, 0};
  double regroup_seconds = 1e9, floor6 = 1e9, floor1 = 1e9, find = 1e9, peak = 0, writer = 1e9;
  WriterCounts counts;
  const auto best = [](ScanRun& kept, ScanRun run) {
    if (run.seconds < kept.seconds) kept = run;
  };
  for (int round = 0; round < rounds; ++round) {
    {
      auto fresh = fresh_library(data, music, 6, opener);
      best(six, timed_scan(*fresh.app, *fresh.library));
      best(rescan, timed_scan(*fresh.app, *fresh.library));
      // The first scan's regrouping, on its own: every row gets its ids again.
      auto hold = fresh.library->conn.lock();
      (void)hold->exec("UPDATE tracks SET album_id = '', artist_id = ''");
      const auto start = Clock::now();
      (void)regroup_tracks(hold.db());
      regroup_seconds = std::min(regroup_seconds, seconds_since(start));
    }
    if (round == 0) peak = scan_process_peak_mib(count, root);
    floor6 = std::min(floor6, taglib_floor(files, 6));
    {
      auto fresh = fresh_library(data, music, 1, opener);
      best(one, timed_scan(*fresh.app, *fresh.library));
    }
    floor1 = std::min(floor1, taglib_floor(files, 1));
    find = std::min(find, find_seconds(music));
    WriterCounts round_counts;
    if (const double seconds = writer_alone(data, music, files, opener, nullptr, &round_counts); seconds < writer) {
      writer = seconds;
      counts = round_counts;
    }
  }

  const auto rate = [&](double seconds) { return static_cast<double>(files.size()) / seconds; };
  std::printf("bare TagLib loop (the floor): %8.3f s %9.0f files/s\n", floor1, rate(floor1));
  std::printf("full scan, 6 workers:         %8.3f s %9.0f files/s   scan/floor = %.2f   (%llu files read)\n",
              six.seconds, rate(six.seconds), six.seconds / floor1, static_cast<unsigned long long>(six.files));
  std::printf("full scan, 1 worker:          %8.3f s %9.0f files/s   scan/floor = %.2f\n", one.seconds,
              rate(one.seconds), one.seconds / floor1);
  std::printf("bare TagLib on 6 threads:     %8.3f s %9.0f files/s   6-worker scan/this = %.2f\n", floor6,
              rate(floor6), six.seconds / floor6);
  std::printf("  the first regrouping alone:  %8.3f s\n", regroup_seconds);
  std::printf("  the writer alone (records read and values made beforehand, 200 rows a transaction, the log copied as in a scan, then regrouped, indexes built): %.3f s\n",
              writer);
  print_writer_counts(counts);
  std::printf("rescan, nothing changed:      %8.3f s                     rescan/find = %.2f   (%llu files read)\n",
              rescan.seconds, rescan.seconds / find, static_cast<unsigned long long>(rescan.files));
  std::printf("find -printf '%%s %%T@':         %8.3f s\n", find);
  std::printf("peak memory of a process that scans (6 workers) and rescans: %.1f MiB (this benchmark: %.1f MiB)\n", peak,
              peak_mib());
  std::filesystem::remove_all(data);
  return 0;
}

// bench_local_api [--files N] [--library DIR]: scans a synthetic library of N small audio files
// once (kept for later runs), links every track to an online track of one account, and prints the
// median time of the whole local album list (`album_summaries`, kept and just after a change of the
// library) and of one album page (`album_detail`), signed in, beside a plain SQLite select of the
// same rows.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/scan/watch.h"
#include "apps/desktop/service/account.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace sonvella;

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

// Scans `music` into a library.db in `data` through the real scanner, once.
void scan_once(const std::filesystem::path& data, const std::filesystem::path& music) {
  if (std::filesystem::exists(data / ".complete")) return;
  std::filesystem::remove_all(data);
  NoOpener opener;
  App app(AppFolders{data, data, data}, platform::make_scripted_dialogs("[]"), opener, 2);
  auto library = *open_library_state(data, 0);
  app.manage(library);
  {
    auto hold = library->conn.lock();
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
    insert->bind(1, music.string());
    (void)insert->run();
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  const auto subscription = app.events().subscribe([&](const Event& event) {
    if (event.name != "library-changed") return;
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  start_scan(app);
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
  std::promise<void> thread_ended;
  library->when_scan_ends([&] { thread_ended.set_value(); });
  thread_ended.get_future().wait();
  app.events().unsubscribe(subscription);
  std::ofstream(data / ".complete");
}

double median_ms(const std::function<void()>& work, int runs = 7) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The reference: the same rows through a bare select, every column read.
std::size_t plain_select(sql::Database& db, const std::string& clause, const std::string& param) {
  auto statement = db.prepare(
      "SELECT id, path, folder, title, artist, album_artist, album, year, genre, track_no, disc_no, duration, "
      "suffix, bit_rate, bit_depth, sample_rate, sonvella, has_art, album_id, artist_id, size, mtime, added_at, "
      "missing, placeholder, starred, extra_tags FROM tracks " + clause);
  if (!param.empty()) statement->bind(1, param);
  std::size_t sink = 0;
  while (*statement->step()) {
    for (int column = 0; column < 27; ++column) sink += statement->is_text(column) ? statement->text(column).size() : 1;
  }
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100000;
  std::filesystem::path root = std::filesystem::temp_directory_path() / "sonvella-bench-scan";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--files") count = std::stoul(argv[i + 1]);
    else if (option == "--library") root = argv[i + 1];
  }
  const auto music = root / ("library-" + std::to_string(count));
  if (!std::filesystem::exists(music / ".complete")) {
    std::filesystem::remove_all(music);
    std::printf("generating %zu files in %s\n", count, music.c_str());
    const std::string command = std::string("/usr/bin/python3 '") + LIBRARY_GENERATOR + "' --count " +
                                std::to_string(count) + " --out '" + music.string() + "'";
    if (std::system(command.c_str()) != 0) return 1;
    std::ofstream(music / ".complete");
  }
  const auto data = root / ("local-api-data-" + std::to_string(count));
  scan_once(data, music);

  auto library = *open_library_state(data, 0);
  const Session session{"http://service.test", "token", "bench@example.com", "bench", true};
  set_latest_request_session(session);
  std::string some_album;
  {
    // Every track linked to an online track, one online album per local album.
    auto hold = library->conn.lock();
    (void)hold->exec("DELETE FROM links");
    auto insert = hold->prepare(
        "INSERT INTO links (account, track_id, server_track_id, server_album_id, sha256, how, linked_at) "
        "SELECT ?1, id, 'st' || id, 'sa' || album_id, '', 'bench', 0 FROM tracks");
    insert->bind(1, account_key(session));
    (void)insert->run();
    auto counts = hold->prepare(
        "SELECT (SELECT count(*) FROM tracks), (SELECT count(DISTINCT album_id) FROM tracks), "
        "(SELECT count(*) FROM links), (SELECT album_id FROM tracks GROUP BY album_id ORDER BY count(*) DESC LIMIT 1)");
    (void)counts->step();
    std::printf("library: %lld tracks, %lld albums, %lld links\n", static_cast<long long>(counts->integer(0)),
                static_cast<long long>(counts->integer(1)), static_cast<long long>(counts->integer(2)));
    some_album = counts->text(3);
  }

  std::size_t albums = 0;
  // The records are kept until library.db changes: a star set and taken back before each run makes
  // them be built again, as after a scan or an edit.
  const double list_changed = median_ms([&] {
    auto hold = library->conn.lock();
    (void)hold->exec("INSERT OR IGNORE INTO stars (id) VALUES ('bench'); DELETE FROM stars WHERE id = 'bench'");
    albums = album_summaries(hold.db()).size();
  });
  const double list = median_ms([&] {
    auto hold = library->conn.lock();
    albums = album_summaries(hold.db()).size();
  });
  const double rows_only = median_ms([&] {
    auto hold = library->conn.lock();
    (void)query_tracks(hold.db(), "");
  });
  const double list_reference = median_ms([&] {
    auto hold = library->conn.lock();
    plain_select(hold.db(), "", "");
  });
  const double detail = median_ms([&] {
    auto hold = library->conn.lock();
    (void)album_detail(hold.db(), some_album);
  }, 21);
  const double detail_reference = median_ms([&] {
    auto hold = library->conn.lock();
    plain_select(hold.db(), "WHERE album_id = ?1", some_album);
  }, 21);
  std::printf("album list (%zu records, signed in): %9.2f ms   plain select of all rows: %8.2f ms   ratio %.2f\n",
              albums, list, list_reference, list / list_reference);
  std::printf("  the same after a change:            %9.2f ms                                      ratio %.2f\n",
              list_changed, list_changed / list_reference);
  std::printf("  of which reading the rows:          %9.2f ms\n", rows_only);
  std::printf("album page (signed in):              %9.2f ms   plain select of its rows: %8.2f ms   ratio %.2f\n",
              detail, detail_reference, detail / detail_reference);
  return 0;
}

// Putting music online, timed: (1) a 12-file album of about 30 MB a file sent by the album upload
// (hashing, link request, tus creation and 8 MiB chunks) to the fake Kestle over loopback, beside
// curl sending the same bytes to the same fake (POST + one PATCH per file); target >= 0.6x curl's
// speed. (2) online_start {"all": true}, online_summary and online_status over a generated library
// of 100,000 tracks, beside the sqlite3 shell inserting the same queue rows in one transaction and
// counting them; target <= 3x.
//
//   build/bench/online/bench_online [--files 12] [--megabytes 30] [--tracks 100000]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/online/online_status.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/selection.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/service/account.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "tests/fakes/fake_process.h"

using namespace sonvella;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives the command's exit code, so 0 means success. A command ended by a signal, or a shell that
// could not be started, gives -1 and so still counts as a failure in the callers' != 0 tests.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps text for the shell without escaping anything inside it, so the text must hold no single
// quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

class Kestle : public test::FakeProcess {
 public:
  Kestle() : FakeProcess("kestle.mjs") {}
  int port() const { return std::stoi(base().substr(base().rfind(':') + 1)); }
  // Signs in over HTTP for a device token. album_upload puts the same token in the app's session
  // and in curl's Authorization header, so both sides send as one account.
  std::string token() {
    httplib::Client client("127.0.0.1", port());
    const std::string body =
        R"({"appVersion":"0.4.74","deviceName":"Bench","login":"ada","password":"correct horse","platform":"linux"})";
    const auto answer = client.Post("/api/auth/device", httplib::Headers{{"X-Sonvella-App-Version", "0.4.74"}}, body,
                                    "application/json");
    return nlohmann::json::parse(answer->body)["token"];
  }
};

// The caller owns the folder and removes it once its figures are printed.
struct Opened {
  std::filesystem::path folder;
  std::shared_ptr<Library> library;
};

// Starts from an empty folder, so rows left by an interrupted run cannot reach the new figures. A
// library that does not open throws, and nothing here catches it, so the program ends.
Opened open_library(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("sonvella-bench-online-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto opened = open_library_state(folder / "data", 0);
  if (!opened) throw std::runtime_error(opened.error());
  return {folder, *opened};
}

// Writes one row without needing the file to exist. An empty album puts each run of 12 tracks
// under its own album id: n = 25 gets album number 2 and track_no 2. A named album puts all its
// rows under one fixed id. The columns missing and placeholder are left to their defaults, and the
// sqlite3 query in large_library filters on both being 0.
void insert_track(sql::Database& db, int n, const std::string& path, std::int64_t size, const std::string& album) {
  auto statement = db.prepare(
      "INSERT INTO tracks (id, path, folder, rel, size, mtime, title, artist, album_artist, album, track_no, duration, "
      "suffix, sonvella, has_art, album_id, added_at) VALUES (?1, ?2, ?3, 'rel', ?4, 0, ?5, 'Artist', 'Artist', ?6, ?7, "
      "200.0, 'flac', 1, 0, ?8, 0)");
  char id[32];
  std::snprintf(id, sizeof id, "loct%024d", n);
  char album_id[32];
  std::snprintf(album_id, sizeof album_id, "loca%024d", n / 12);
  // The folder is two levels above the file: /music/a/5.flac is stored under /music.
  statement->bind(1, std::string(id)).bind(2, path).bind(3, std::filesystem::path(path).parent_path().parent_path().string());
  statement->bind(4, size).bind(5, "Track " + std::to_string(n)).bind(6, album).bind(7, std::int64_t(n % 12 + 1));
  statement->bind(8, album.empty() ? std::string(album_id) : "loca" + std::string(24, 'a'));
  (void)statement->run();
}

void album_upload(int files, int megabytes) {
  Kestle kestle;
  const Session session{kestle.base(), kestle.token(), "ada@example.com", "ada", true};
  auto [folder, library] = open_library("album");
  const auto music = folder / "music" / "Album";
  std::filesystem::create_directories(music);
  // The fixed seed gives the same bytes on every run, while each file still differs from the
  // others.
  std::mt19937_64 random(7);
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (int n = 0; n < files; ++n) {
    std::string bytes = "fLaC";
    bytes.resize(static_cast<std::size_t>(megabytes) * 1000 * 1000);
    // Fills the file eight bytes at a time after the four-byte marker, never past its end. At
    // 30,000,000 bytes the last four do not make a whole step and stay zero.
    for (std::size_t i = 4; i + 8 <= bytes.size(); i += 8) {
      const auto value = random();
      std::memcpy(bytes.data() + i, &value, 8);
    }
    const auto path = (music / ("track " + std::to_string(n + 1) + ".flac")).string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // size is read for the track row.
    std::ofstream(path, std::ios::binary) << bytes;
    paths.push_back(path);
    total += bytes.size();
  }
  {
    // The rows and the queue are made before the clock starts, and the lock is released before the
    // upload cycle runs on the same library.
    auto hold = library->conn.lock();
    for (int n = 0; n < files; ++n) insert_track(hold.db(), n, paths[n], static_cast<std::int64_t>(std::filesystem::file_size(paths[n])), "Album");
    Selection all{{}, std::nullopt, true};
    queue_tracks(hold.db(), session, selection_tracks(hold.db(), all), "keep");
  }
  App app(AppFolders{folder / "data", folder / "config", folder / "cache"}, platform::make_scripted_dialogs("[]"),
          platform::system_opener(), 2);
  reset_online_lookup();
  auto start = Clock::now();
  run_online_cycle(app, *library, session, kestle.base());
  const double ours = seconds_since(start);

  // curl: the same bytes, one creation and one PATCH per file.
  start = Clock::now();
  int failures = 0;
  for (const auto& path : paths) {
    const auto size = std::filesystem::file_size(path);
    const auto headers = folder / "headers.txt";
    // The comparison binds before +=, so each command adds 0 or 1, at most two per file.
    failures += run("curl -s -o /dev/null -D " + quoted(headers.string()) + " -X POST -H 'Authorization: Bearer " +
                    session.token + "' -H 'X-Sonvella-App-Version: 0.4.74' -H 'Tus-Resumable: 1.0.0' -H 'Upload-Length: " +
                    std::to_string(size) + "' -H 'Upload-Metadata: filename YS5mbGFj,relativePath YS5mbGFj' " +
                    kestle.base() + "/api/uploads") != 0;
    std::ifstream in(headers);
    std::string line, location;
    // The header name and its space take 10 characters, and the carriage return that ends the line
    // is cut off: "Location: /api/uploads/7" has it at position 24, leaving 14 characters. The
    // value is appended to the base address below, so it has to be a path.
    while (std::getline(in, line))
      if (line.rfind("Location: ", 0) == 0 || line.rfind("location: ", 0) == 0) location = line.substr(10, line.find('\r') - 10);
    // -T streams the file as the body, and -X PATCH replaces the PUT it would otherwise send.
    // Offset 0 with the whole file makes this the only PATCH.
    failures += run("curl -s -o /dev/null -X PATCH -H 'Authorization: Bearer " + session.token +
                    "' -H 'Tus-Resumable: 1.0.0' -H 'Upload-Offset: 0' -H 'Content-Type: application/offset+octet-stream' "
                    "-T " + quoted(path) + " " + kestle.base() + location) != 0;
  }
  const double curl = seconds_since(start);
  // Both sides send the same bytes, so the ratio of speeds is the inverse ratio of times: 2.0 s
  // for ours and 1.4 s for curl print 0.70x, and higher is better.
  std::printf("album upload: %d files, %.1f MB: ours %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s): %.2fx curl's speed "
              "(target >= 0.6x)%s\n",
              files, total / 1e6, ours, total / 1e6 / ours, curl, total / 1e6 / curl, curl / ours,
              failures ? " [curl failed]" : "");
  std::filesystem::remove_all(folder);
}

void large_library(int tracks) {
  const Session session{"http://127.0.0.1:9", "token", "ada@example.com", "ada", true};
  auto [folder, library] = open_library("tracks");
  {
    auto hold = library->conn.lock();
    // One transaction spares a commit for every row. It is declared after the lock, so it is also
    // destroyed before the lock is released.
    sql::Transaction transaction(hold.db());
    // The empty album name selects the 12-track grouping, so 100,000 tracks make 8,334 albums.
    for (int n = 0; n < tracks; ++n) insert_track(hold.db(), n, "/music/a/" + std::to_string(n) + ".flac", 30000000, "");
    (void)transaction.commit();
  }
  const Selection all{{}, std::nullopt, true};
  auto start = Clock::now();
  std::uint64_t added = 0;
  {
    // Waiting for the lock counts towards the queue time. The lock is dropped before the summary
    // and status calls, which take the library itself.
    auto hold = library->conn.lock();
    added = queue_selection(hold.db(), session, all, "keep");
  }
  const double queue_seconds = seconds_since(start);
  start = Clock::now();
  const auto summary = online_summary_json(*library, session, all);
  const double summary_seconds = seconds_since(start);
  start = Clock::now();
  const auto status = online_status_json(*library, session);
  const double status_seconds = seconds_since(start);
  const double ours = queue_seconds + summary_seconds + status_seconds;

  // sqlite3: the same rows in one transaction, then the same counts, on a copy of the library.
  const auto copy = folder / "copy.db";
  // VACUUM INTO needs a target that does not exist yet, which the fresh folder ensures. The
  // shell's double quotes let the SQL keep its single-quoted path.
  run("sqlite3 " + quoted((folder / "data" / "library.db").string()) + " \"VACUUM INTO '" + copy.string() + "'\"");
  // The copy already holds the rows queued above. Left in place, they could make INSERT OR IGNORE
  // skip the work being timed.
  run("sqlite3 " + quoted(copy.string()) + " 'DELETE FROM outbox'");
  const std::string key = account_key(session);
  start = Clock::now();
  // The time includes starting the shell and opening the copy, as well as the insert and the
  // counts.
  run("sqlite3 " + quoted(copy.string()) + " \"BEGIN; INSERT OR IGNORE INTO outbox (account, track_id, state, convert, "
      "added_at) SELECT '" + key + "', id, 'waiting', 'keep', 0 FROM tracks WHERE missing = 0 AND placeholder = 0 AND id "
      "NOT IN (SELECT track_id FROM links WHERE account = '" + key + "'); COMMIT; SELECT count(*), count(DISTINCT album_id), "
      "sum(size) FROM tracks; SELECT state, count(*) FROM outbox WHERE account = '" + key + "' GROUP BY state;\" > /dev/null");
  const double sqlite = seconds_since(start);
  // This ratio is of times, so lower is better, unlike the upload's: 0.6 s beside 0.3 s prints
  // 2.00x.
  std::printf("queue of %d tracks: online_start %.2f s (%llu rows), online_summary %.2f s (%s songs), online_status %.3f s "
              "(%s waiting): %.2f s beside sqlite3's %.2f s: %.2fx (target <= 3x)\n",
              tracks, queue_seconds, static_cast<unsigned long long>(added), summary_seconds, summary["songs"].dump().c_str(),
              status_seconds, status["waiting"].dump().c_str(), ours, sqlite, ours / sqlite);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 12, megabytes = 30, tracks = 100000;
  // Flags are read in pairs with their values. A last flag without a value is ignored, an unknown
  // flag is skipped along with its value, and text that is not a number becomes 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    if (flag == "--megabytes") megabytes = std::atoi(argv[i + 1]);
    if (flag == "--tracks") tracks = std::atoi(argv[i + 1]);
  }
  album_upload(files, megabytes);
  large_library(tracks);
}

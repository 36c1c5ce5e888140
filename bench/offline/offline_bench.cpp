// bench_offline [--mib N] [--runs R]: twelve tracks of N MiB (default 8) on the fake service; R
// alternating runs (default 5) of one offline save to its end and of one `curl -o … -o …` of the
// same twelve URLs with the same headers; prints the medians and their ratio (target: curl's time
// at least 0.8 of the save's, i.e. the save no slower than 1/0.8 of curl). Beside them, what a
// save's work costs when each part is done alone: the twelve bodies read through the program's
// HTTP client and dropped, their SHA-256, and writing them to files each flushed with fsync; and
// the disk's floor for a save that keeps its files (as a save must, unlike curl): the twelve
// written side by side, each flushed, with their folder.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/offline/offline_save.h"
#include "apps/desktop/offline/service_fetch.h"
#include "common/http_agent.h"
#include "common/version.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "tests/fakes/fake_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sonvella;

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const fs::path&) override { return false; }
};

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string post_json(HttpAgent& agent, const std::string& url, const nlohmann::json& body) {
  HttpRequest request{.method = "POST", .url = url, .body = body.dump()};
  request.headers = {{"Content-Type", "application/json"}, {"X-Sonvella-App-Version", std::string(app_version)}};
  auto answer = agent.fetch(request);
  if (!answer || answer->status != 200) {
    std::fprintf(stderr, "bench_offline: %s failed\n", url.c_str());
    std::exit(1);
  }
  return answer->body;
}

// The bodies of `paths` read through the client the save uses, in pieces of the save's size, and
// dropped.
void read_bodies(const std::string& base, const Session& session, const std::vector<std::string>& paths) {
  HttpAgent agent(service_fetch_config());
  std::vector<char> buffer(262144);
  for (const auto& path : paths) {
    auto answer = send_service_get(agent, base, path, session.token);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "bench_offline: %s failed\n", path.c_str());
      std::exit(1);
    }
    for (;;) {
      auto count = answer->body->read(buffer.data(), buffer.size());
      if (!count || *count == 0) break;
    }
  }
}

void hash_bodies(const std::vector<std::string>& bodies) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (const auto& body : bodies) EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
}

// The body written to the file in 256 KiB pieces, then flushed with fsync.
void write_and_flush_one(const fs::path& file, const std::string& body) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t at = 0; fd >= 0 && at < body.size(); at += 262144)
    if (::write(fd, body.data() + at, std::min<std::size_t>(262144, body.size() - at)) < 0) break;
  if (fd < 0 || ::fsync(fd) != 0) {
    std::fprintf(stderr, "bench_offline: writing %s failed\n", file.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// An empty folder, made before the clock starts: removing the last run's files isn't timed.
void empty_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::sync();
}

// Each body written to a file of its own in `folder` (empty), then flushed with fsync, then the folder.
void write_and_flush(const fs::path& folder, const std::vector<std::string>& bodies) {
  for (std::size_t n = 0; n < bodies.size(); ++n) {
    write_and_flush_one(folder / std::to_string(n), bodies[n]);
    platform::sync_folder(folder);
  }
}

// The disk's floor: each body written and flushed on a thread of its own, then the folder (empty).
void write_and_flush_side_by_side(const fs::path& folder, const std::vector<std::string>& bodies) {
  std::vector<std::thread> writers;
  for (std::size_t n = 0; n < bodies.size(); ++n)
    writers.emplace_back([&, n] { write_and_flush_one(folder / std::to_string(n), bodies[n]); });
  for (auto& writer : writers) writer.join();
  platform::sync_folder(folder);
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 8, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--mib") mib = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }
  const fs::path root = fs::temp_directory_path() / ("sonvella-bench-offline-" + std::to_string(::getpid()));
  fs::create_directories(root / "fixtures");
  std::mt19937_64 random(7);
  nlohmann::json tracks = nlohmann::json::array();
  std::vector<std::string> bodies, download_paths;
  for (int n = 1; n <= 12; ++n) {
    const fs::path file = root / "fixtures" / ("t" + std::to_string(n) + ".flac");
    std::string bytes(static_cast<std::size_t>(mib) << 20, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << bytes;
    // On the disk before anything is timed: their writeback would otherwise fall in the first runs.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    bodies.push_back(bytes);
    download_paths.push_back("/api/download/t" + std::to_string(n));
    tracks.push_back({{"id", "t" + std::to_string(n)}, {"title", "Song " + std::to_string(n)}, {"suffix", "flac"},
                      {"size", bytes.size()}, {"trackNo", n}, {"canDownload", true}, {"file", file.string()}});
  }

  test::FakeProcess fake("kestle.mjs");
  const std::string base = fake.base();
  HttpAgent agent(http_agent_config([](const char*) -> const char* { return nullptr; }));
  post_json(agent, base + "/__control/catalog",
            {{"albums", {{{"id", "alb12"}, {"name", "Twelve"}, {"artist", "Dozen"}, {"hasArt", false}, {"tracks", tracks}}}}});
  const auto signin = nlohmann::json::parse(post_json(agent, base + "/api/auth/device",
      {{"appVersion", std::string(app_version)}, {"deviceName", "bench"}, {"login", "ada"}, {"password", "correct horse"},
       {"platform", "linux"}}));
  const Session session{base, signin.at("token").get<std::string>(), "ada@example.com", "ada", true};

  // The program's side: an app on folders of its own, its library open, offline copies in music/.
  const fs::path data = root / "data", music = root / "music";
  fs::create_directories(music);
  ::setenv("HOME", root.c_str(), 1);
  NoOpener opener;
  App app(AppFolders{data, data, data}, platform::make_scripted_dialogs("[]"), opener, 2);
  auto library = open_library_state(data, 0);
  if (!library) {
    std::fprintf(stderr, "bench_offline: %s\n", library.error().c_str());
    return 1;
  }
  app.manage(*library);
  {
    auto hold = (*library)->conn.lock();
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
    insert->bind(1, music.string());
    (void)insert->run();
  }
  (void)write_prefs(app, music.string());
  Offline offline;

  std::string curl = "curl -sS --fail -H 'Authorization: Bearer " + session.token + "' -H 'X-Sonvella-App-Version: " +
                     std::string(app_version) + "'";
  for (int n = 1; n <= 12; ++n)
    curl += " -o '" + (root / "curl").string() + "/t" + std::to_string(n) + "' " + base + "/api/download/t" + std::to_string(n);

  std::vector<double> saves, curls, reads, hashes, writes, floors;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(music / "Dozen - Twelve");
    ::sync();
    auto start = Clock::now();
    auto saved = offline_save_worker(app, offline, session, "alb12");
    saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!saved || saved->tracks.size() != 12) {
      std::fprintf(stderr, "bench_offline: the save failed: %s\n", saved ? "tracks missing" : saved.error().c_str());
      return 1;
    }
    empty_folder(root / "curl");
    start = Clock::now();
    if (std::system(curl.c_str()) != 0) {
      std::fprintf(stderr, "bench_offline: curl failed\n");
      return 1;
    }
    curls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    read_bodies(base, session, download_paths);
    reads.push_back(milliseconds_since(start));
    start = Clock::now();
    hash_bodies(bodies);
    hashes.push_back(milliseconds_since(start));
    empty_folder(root / "written");
    start = Clock::now();
    write_and_flush(root / "written", bodies);
    writes.push_back(milliseconds_since(start));
    empty_folder(root / "written");
    start = Clock::now();
    write_and_flush_side_by_side(root / "written", bodies);
    floors.push_back(milliseconds_since(start));
  }
  const double save_ms = median(saves), curl_ms = median(curls);
  std::printf("offline save of 12 x %d MiB: median %.0f ms over %d runs\n", mib, save_ms, runs);
  std::printf("curl -o ... (same URLs and headers): median %.0f ms\n", curl_ms);
  std::printf("ratio curl/save: %.2f (target >= 0.8)\n", curl_ms / save_ms);
  std::printf("alone, medians: HTTP client reads %.0f ms, SHA-256 %.0f ms, writes with fsync of each file %.0f ms\n",
              median(reads), median(hashes), median(writes));
  const double floor_ms = median(floors);
  std::printf("the disk's floor, the same files written and flushed side by side: median %.0f ms; "
              "curl/floor %.2f, the most a save that keeps its files can reach here\n",
              floor_ms, curl_ms / floor_ms);
  fs::remove_all(root);
  return 0;
}

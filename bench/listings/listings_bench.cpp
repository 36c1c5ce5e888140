// bench_listings [--files N] [--online-albums N] [--runs N] [--library DIR] [--only albums|tracks|search]:
// the merged listings of a scanned synthetic library of N tracks (made by bench/library_generator,
// scanned once and kept for later runs) and an online library of that many albums in the fake
// service, signed in, each request through the real router and local API. Prints p50 and p95 of
// the album listing, the track listing at offsets 0, 5,000 and 20,000 and the search, with the
// service answers and what the program keeps of the library cached (warm), the library changed just
// before by a star (star), by an edit of a track (edit) or by a scan that found a new file (scan),
// and the service asked again (cold), beside a reference: a plain SQLite select
// of the rows the listing reads, every column read, plus a dump of a JSON value equal to the
// listing's answer; then the account's link index on its own, which every listing builds first.
// `--only` runs one listing's lines, for a profiler.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/local_api.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/secret_store.h"
#include "tests/fakes/fake_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace sonvella;

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

// The fake service, with its catalog control open to the benchmark.
class BenchKestle : public test::FakeProcess {
 public:
  BenchKestle() : FakeProcess("kestle.mjs") {}
  json post_control(const std::string& path, const json& body) {
    auto client = control();
    client.set_read_timeout(300);
    client.set_write_timeout(300);
    const auto answer = client.Post(path, body.dump(), "application/json");
    if (!answer || answer->status != 200)
      throw std::runtime_error(path + " failed: " + (answer ? answer->body : std::string("no answer")));
    return json::parse(answer->body);
  }
};

// Files from the generator (kept for later runs, shared with the other library benchmarks), then
// one scan of them into library.db in `data` through the real scanner and regrouping.
void make_library(const std::filesystem::path& music, const std::filesystem::path& data, std::size_t count) {
  if (!std::filesystem::exists(music / ".complete")) {
    std::filesystem::remove_all(music);
    std::printf("generating %zu files in %s\n", count, music.c_str());
    const std::string command = std::string("/usr/bin/python3 '") + LIBRARY_GENERATOR + "' --count " +
                                std::to_string(count) + " --out '" + music.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the generator failed");
    std::ofstream(music / ".complete");
  }
  if (std::filesystem::exists(data / ".complete")) return;
  std::filesystem::remove_all(data);
  std::printf("scanning %s\n", music.c_str());
  auto library = open_library_state(data, 0);
  if (!library) throw std::runtime_error(library.error());
  {
    auto hold = (*library)->conn.lock();
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
    insert->bind(1, music.string());
    (void)insert->run();
  }
  if (auto scanned = scan_folder(**library, music.string()); !scanned) throw std::runtime_error(scanned.error());
  auto hold = (*library)->conn.lock();
  if (auto grouped = regroup_tracks(hold.db()); !grouped) throw std::runtime_error(grouped.error());
  std::ofstream(data / ".complete");
}

// One online track shaped like `like`, a local row whose names it borrows.
json online_track(const std::string& id, const TrackRow& like, std::int64_t number) {
  return {{"id", id},          {"title", like.title},       {"trackNo", number},
          {"discNo", 1},       {"duration", like.duration}, {"suffix", like.suffix},
          {"size", like.size}, {"artist", like.artist}};
}

json online_album(const std::string& id, const TrackRow& like, std::string name, std::size_t index) {
  json album = {{"id", id},
                {"name", std::move(name)},
                {"artist", like.album_artist},
                {"hasArt", index % 3 == 0},
                {"createdAt", utc_time_text(1600000000 + static_cast<std::int64_t>(index) * 3600)},
                {"tracks", json::array()}};
  if (like.year) album["year"] = *like.year;
  if (like.genre) album["genre"] = *like.genre;
  return album;
}

struct OnlineLibrary {
  json albums = json::array();
  std::size_t tracks = 0;
  // (local track id, online track id, online album id) of every link.
  std::vector<std::array<std::string, 3>> links;
};

// The online library: a quarter of the local albums put online whole (every track linked), one in
// twenty put online with half their tracks linked, and online-only albums up to `album_count`,
// named after local albums and tracks so that the sort keys look like a real library's.
OnlineLibrary make_online_library(const std::vector<TrackRow>& rows, std::size_t album_count) {
  std::map<std::string, std::vector<const TrackRow*>> by_album;
  for (const auto& row : rows) by_album[row.album_id].push_back(&row);
  OnlineLibrary online;
  std::size_t index = 0;
  for (const auto& [album_id, tracks] : by_album) {
    if (online.albums.size() >= album_count) break;
    const bool whole = index % 4 == 0, half = index % 20 == 2;
    ++index;
    if (!whole && !half) continue;
    const std::string online_album_id = "kalb-" + std::to_string(index);
    json album = online_album(online_album_id, *tracks.front(), tracks.front()->album, index);
    for (std::size_t n = 0; n < tracks.size(); ++n) {
      const std::string track_id = online_album_id + "-" + std::to_string(n + 1);
      album["tracks"].push_back(online_track(track_id, *tracks[n], tracks[n]->track_no.value_or(n + 1)));
      if (whole || n < tracks.size() / 2) online.links.push_back({tracks[n]->id, track_id, online_album_id});
    }
    online.tracks += tracks.size();
    online.albums.push_back(std::move(album));
  }
  static constexpr const char* editions[] = {" (Live)", " Sessions", " (Remastered)", " II", " Revisited"};
  for (std::size_t k = 0; online.albums.size() < album_count; ++k) {
    const TrackRow& like = rows[(k * 7919) % rows.size()];
    const std::string online_album_id = "kolb-" + std::to_string(k + 1);
    json album = online_album(online_album_id, like, like.album + editions[k % 5], index + k);
    for (std::int64_t n = 1; n <= 10; ++n) {
      const TrackRow& title_like = rows[((k * 10 + static_cast<std::size_t>(n)) * 104729) % rows.size()];
      album["tracks"].push_back(online_track(online_album_id + "-" + std::to_string(n), title_like, n));
    }
    online.tracks += 10;
    online.albums.push_back(std::move(album));
  }
  return online;
}

void write_links(Library& library, const std::string& account, const OnlineLibrary& online) {
  auto hold = library.conn.lock();
  sql::Transaction transaction(hold.db());
  (void)hold->exec("DELETE FROM links");
  auto insert = hold->prepare(
      "INSERT INTO links (account, track_id, server_track_id, server_album_id, sha256, how, linked_at) "
      "VALUES (?1, ?2, ?3, ?4, '', 'bench', 0)");
  for (const auto& [track, online_track_id, online_album_id] : online.links) {
    insert->reset();
    insert->bind(1, account).bind(2, track).bind(3, online_track_id).bind(4, online_album_id);
    (void)insert->run();
  }
  (void)transaction.commit();
}

struct Figures {
  double p50 = 0, p95 = 0;
};

Figures percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto rank = [&](double q) { return ms[static_cast<std::size_t>(std::ceil(q * ms.size())) - 1]; };
  return {rank(0.5), rank(0.95)};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

LocalReply get(App& app, const std::string& path, const std::string& query) {
  return proxy_route(app, WebRequest{"GET", path, query, {}, {}});
}

// A listing the router still forwards to the service unchanged has no places in its records.
bool answered_here(const json& answer, const char* member) {
  if (!answer.is_object() || !answer.contains(member) || !answer[member].is_array()) return false;
  for (const auto& record : answer[member])
    if (record.is_object()) return record.contains("place");
  return true;  // an empty list is no proof either way; the albums and search always list some
}

// The reference of a listing: a plain select of the rows it reads (`clause` after the columns,
// `param` as ?1 when not empty), every column read under the library lock, plus a dump of a JSON
// value equal to its answer. What answering costs at the least.
struct Reference {
  std::string clause, param;
};

double time_select(Library& library, const Reference& reference, std::size_t& sink) {
  const auto start = Clock::now();
  auto hold = library.conn.lock();
  auto statement = hold->prepare(std::string(track_columns_sql) + reference.clause);
  if (!reference.param.empty()) statement->bind(1, reference.param);
  while (*statement->step())
    for (int column = 0; column < 27; ++column) sink += statement->is_text(column) ? statement->text(column).size() : 1;
  return ms_since(start);
}

double time_dump(const json& answer, std::size_t& sink) {
  const auto start = Clock::now();
  sink += answer.dump().size();
  return ms_since(start);
}

// A change of library.db that leaves its contents as they were (a star set and taken back): what
// the program keeps derived from the tables between requests must be made again.
void star_and_unstar(Library& library) {
  auto hold = library.conn.lock();
  (void)hold->exec("INSERT OR IGNORE INTO stars (id) VALUES ('bench-touch'); DELETE FROM stars WHERE id = 'bench-touch'");
}

// A change of one track's row that leaves it as it was, as an edit of its tags writes it.
void touch_track(Library& library) {
  auto hold = library.conn.lock();
  (void)hold->exec("UPDATE tracks SET title = title WHERE rowid = (SELECT min(rowid) FROM tracks)");
}

// A scan that finds one new file, as a file copied into a music folder makes it: the real scanner
// over a folder of its own, then the regrouping a scan pass ends with. The rows it adds go again
// when the benchmark ends (and at its start, after a run that didn't end), since library.db is kept.
class ScanChange {
 public:
  ScanChange(Library& library, std::filesystem::path folder, std::filesystem::path sample)
      : library_(library), folder_(std::move(folder)), sample_(std::move(sample)) {
    remove_added();
    std::filesystem::create_directories(folder_);
    auto hold = library_.conn.lock();
    auto insert = hold->prepare("INSERT OR IGNORE INTO folders (path, added_at) VALUES (?1, 0)");
    insert->bind(1, folder_.string());
    (void)insert->run();
  }
  ~ScanChange() { remove_added(); }

  void add_file() {
    const auto copy = folder_ / ("added-" + std::to_string(++added_) + sample_.extension().string());
    std::filesystem::copy_file(sample_, copy);
    if (auto scanned = scan_folder(library_, folder_.string()); !scanned) throw std::runtime_error(scanned.error());
    auto hold = library_.conn.lock();
    if (auto grouped = regroup_tracks(hold.db()); !grouped) throw std::runtime_error(grouped.error());
  }

 private:
  void remove_added() {
    {
      auto hold = library_.conn.lock();
      auto rows = hold->prepare("DELETE FROM tracks WHERE folder = ?1");
      rows->bind(1, folder_.string());
      (void)rows->run();
      auto folder = hold->prepare("DELETE FROM folders WHERE path = ?1");
      folder->bind(1, folder_.string());
      (void)folder->run();
    }
    std::filesystem::remove_all(folder_);
  }

  Library& library_;
  std::filesystem::path folder_, sample_;
  int added_ = 0;
};

// Warm: the service answers stay cached for the whole measurement (the cache's clock stands
// still), and so does what the program keeps of the library between requests. Star, edit, scan: the
// library was changed just before each request that way, so what is kept is brought up to date or
// made again (the first listing after such a change). Cold: the service's answers are emptied before each request, so the service is
// asked again. Warm runs and reference runs take turns, so that both see the machine in the same
// state.
struct LineFigures {
  Figures warm, starred, edited, scanned, cold, reference;
  double select_p50 = 0, dump_p50 = 0;
  json answer;
};

LineFigures time_line(App& app, Library& library, ScanChange& scan, const std::string& path, const std::string& query,
                      const Reference& reference, int runs, int cold_runs) {
  LineFigures figures;
  std::vector<double> warm, starred, edited, scanned, cold, totals, selects, dumps;
  (void)get(app, path, query);  // the fake service sorts a listing once, at its first request
  const auto after_each = [&](std::vector<double>& times, const std::function<void()>& change) {
    for (int run = 0; run < cold_runs; ++run) {
      change();
      const auto start = Clock::now();
      (void)get(app, path, query);
      times.push_back(ms_since(start));
    }
  };
  after_each(starred, [&] { star_and_unstar(library); });
  after_each(edited, [&] { touch_track(library); });
  after_each(scanned, [&] { scan.add_file(); });
  for (int run = 0; run < cold_runs; ++run) {
    clear_server_json_cache();
    const auto start = Clock::now();
    (void)get(app, path, query);
    cold.push_back(ms_since(start));
  }
  figures.answer = json::parse(get(app, path, query).body, nullptr, false);  // and the cache is filled
  std::size_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    (void)get(app, path, query);
    warm.push_back(ms_since(start));
    selects.push_back(time_select(library, reference, sink));
    dumps.push_back(time_dump(figures.answer, sink));
    totals.push_back(selects.back() + dumps.back());
  }
  if (sink == 0) std::printf("(the reference read nothing)\n");
  figures.warm = percentiles(warm);
  figures.starred = percentiles(starred);
  figures.edited = percentiles(edited);
  figures.scanned = percentiles(scanned);
  figures.cold = percentiles(cold);
  figures.reference = percentiles(totals);
  figures.select_p50 = percentiles(selects).p50;
  figures.dump_p50 = percentiles(dumps).p50;
  return figures;
}

void print_line(const std::string& name, const LineFigures& figures) {
  const double reference = figures.reference.p50;
  std::printf("%-44s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f | %8.1f %8.1f  (%6.1f + %5.1f)  %5.2f %5.2f %5.2f %5.2f\n",
              name.c_str(), figures.warm.p50, figures.warm.p95, figures.starred.p50, figures.edited.p50,
              figures.scanned.p50, figures.cold.p50, figures.cold.p95, reference, figures.reference.p95,
              figures.select_p50, figures.dump_p50, figures.warm.p50 / reference, figures.starred.p50 / reference,
              figures.edited.p50 / reference, figures.scanned.p50 / reference);
}

std::size_t listed(const json& answer, const char* member) {
  return answer.is_object() && answer.contains(member) && answer[member].is_array() ? answer[member].size() : 0;
}

// Each listing's lines.
struct Measure {
  App& app;
  Library& library;
  ScanChange& scan;
  int runs, cold_runs;

  LineFigures line(const std::string& path, const std::string& query, const Reference& reference) const {
    return time_line(app, library, scan, path, query, reference, runs, cold_runs);
  }

  void albums() const {
    const auto whole = line("/api/library/albums", "sort=name", {});
    print_line("albums, sort=name (" + std::to_string(listed(whole.answer, "albums")) + " listed)", whole);
    print_line("albums, sort=year&limit=100", line("/api/library/albums", "sort=year&limit=100", {}));
  }

  void tracks() const {
    for (const std::uint64_t offset : {0, 5000, 20000}) {
      const std::string name = "tracks, offset " + std::to_string(offset) + ", limit 200";
      const auto page = line("/api/library/tracks", "sort=name&offset=" + std::to_string(offset) + "&limit=200", {});
      if (!answered_here(page.answer, "tracks")) {
        std::printf("%-44s the merged track listing isn't answered here yet (the router forwards it)\n", name.c_str());
        return;
      }
      print_line(name + " (of " + (page.answer.contains("total") ? page.answer["total"].dump() : "?") + ")", page);
    }
  }

  void search() const {
    // The search statement itself, with the same pattern.
    const Reference statement{
        "WHERE lower(title) LIKE ?1 ESCAPE '\\' OR lower(artist) LIKE ?1 ESCAPE '\\' OR "
        "lower(album) LIKE ?1 ESCAPE '\\' OR lower(album_artist) LIKE ?1 ESCAPE '\\' LIMIT 500",
        "%river%"};
    const auto found = line("/api/library/search", "q=river", statement);
    if (!answered_here(found.answer, "albums") && !answered_here(found.answer, "tracks")) {
      std::printf("%-44s the library search isn't answered here yet (the router forwards it)\n", "search, q=river");
      return;
    }
    print_line("search, q=river (" + std::to_string(listed(found.answer, "albums")) + " albums, " +
                   std::to_string(listed(found.answer, "tracks")) + " tracks)",
               found);
  }
};

int run(int argc, char** argv) {
  std::size_t count = 100000, online_albums = 10000;
  int runs = 21;
  std::string only;  // "albums", "tracks" or "search": just that listing (for profiling)
  std::filesystem::path root = std::filesystem::temp_directory_path() / "sonvella-bench-scan";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--files") count = std::stoul(argv[i + 1]);
    else if (option == "--online-albums") online_albums = std::stoul(argv[i + 1]);
    else if (option == "--runs") runs = std::stoi(argv[i + 1]);
    else if (option == "--library") root = argv[i + 1];
    else if (option == "--only") only = argv[i + 1];
  }
  const auto wanted = [&](std::string_view listing) { return only.empty() || only == listing; };
  const auto music = root / ("library-" + std::to_string(count));
  const auto data = root / ("listings-data-" + std::to_string(count));
  make_library(music, data, count);

  BenchKestle fake;
  ::setenv("SONVELLA_SERVER", fake.base().c_str(), 1);
  const auto app_root =
      std::filesystem::temp_directory_path() / ("sonvella-bench-listings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(app_root);
  NoOpener opener;
  App app(AppFolders{app_root / "data", app_root / "config", app_root / "cache"}, platform::make_scripted_dialogs("[]"),
          opener, 2);
  const auto secrets = platform::make_memory_secret_store();
  use_credential_store(app, *secrets);
  add_local_api(app, local_api);
  auto opened = open_library_state(data, 0);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  const std::shared_ptr<Library> library = *opened;
  app.manage(library);

  const auto signed_in = proxy_route(app, WebRequest{"POST", "/api/auth/signin", std::nullopt,
                                                     {{"Content-Type", "application/json"}},
                                                     R"({"login":"ada","password":"correct horse"})"});
  const auto session = load_session(app);
  if (signed_in.status != 200 || !session) {
    std::fprintf(stderr, "sign-in failed: %s\n", signed_in.body.c_str());
    return 1;
  }

  std::vector<TrackRow> rows;
  {
    auto hold = library->conn.lock();
    rows = query_tracks(hold.db(), "");
  }
  if (rows.empty()) {
    std::fprintf(stderr, "the library is empty\n");
    return 1;
  }
  const OnlineLibrary online = make_online_library(rows, online_albums);
  ScanChange scan(*library, root / "listings-scan-added", rows.front().path);
  write_links(*library, account_key(*session), online);
  const json loaded = fake.post_control("/__control/catalog", json{{"albums", online.albums}});
  std::size_t local_albums = 0;
  {
    auto hold = library->conn.lock();
    auto statement = hold->prepare("SELECT count(DISTINCT album_id) FROM tracks");
    if (statement && *statement->step()) local_albums = static_cast<std::size_t>(statement->integer(0));
  }
  std::printf("local: %zu tracks in %zu albums; online: %s albums, %s tracks; %zu local tracks linked\n",
              rows.size(), local_albums, loaded["albums"].dump().c_str(), loaded["tracks"].dump().c_str(),
              online.links.size());
  rows.clear();
  rows.shrink_to_fit();

  // The cache's clock stands still, so warm answers never age out during a measurement.
  const auto frozen = Clock::now();
  set_server_json_clock([frozen] { return frozen; });

  std::printf("\n%-44s %8s %8s %8s %8s %8s %8s %8s | %8s %8s  %-16s %5s %5s %5s %5s\n", "milliseconds", "warm p50",
              "warm p95", "star p50", "edit p50", "scan p50", "cold p50", "cold p95", "ref p50", "ref p95",
              "(select + dump)", "ratio", "star", "edit", "scan");

  const Measure measure{app, *library, scan, runs, std::max(3, runs / 3)};
  if (wanted("albums")) measure.albums();
  if (wanted("tracks")) measure.tracks();
  if (wanted("search")) measure.search();
  // Every listing builds the account's link index first; on its own it shows what that part costs.
  const ListingContext context{app, library, server_base_url(app), session};
  std::vector<double> index_runs, changed_index_runs;
  for (int run = 0; run < runs; ++run) {
    star_and_unstar(*library);
    const auto start = Clock::now();
    (void)load_link_index(context);
    changed_index_runs.push_back(ms_since(start));
  }
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    (void)load_link_index(context);
    index_runs.push_back(ms_since(start));
  }
  const Figures index = percentiles(index_runs), changed_index = percentiles(changed_index_runs);
  std::printf("%-44s %8.1f %8.1f %8.1f\n", "  of each: the link index", index.p50, index.p95, changed_index.p50);
  std::printf("\nratio: warm p50 over reference p50 (target: within 2x); star, edit, scan: the same for the first\n"
              "request after a star set and taken back, after a track's row was written again, and after a scan\n"
              "that found one new file (added to an album). Reference: a plain\n"
              "select of the rows the listing reads (every track for albums and tracks, the search statement's\n"
              "rows for search), every column read, plus a dump of a JSON value equal to the answer.\n");
  set_server_json_clock(nullptr);
  std::filesystem::remove_all(app_root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {  // the generator, the scan or the fake service failed
    std::fprintf(stderr, "bench_listings: %s\n", error.what());
    return 1;
  }
}

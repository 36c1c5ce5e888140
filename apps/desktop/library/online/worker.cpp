#include "apps/desktop/library/online/worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/online/album_upload.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/library_news.h"
#include "apps/desktop/library/online/lookup_progress.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_address.h"
#include "common/thread_stop.h"

namespace sonvella {
namespace {

constexpr std::size_t lookup_batch = 200;
// The longest that what cycles following each other at once changed waits to be told.
constexpr auto news_gathered_at_most = std::chrono::seconds(5);

std::atomic<bool>& look_again() {
  static std::atomic<bool> flag{true};
  return flag;
}

// The next lookup pass forgets what the account asked about first (forget_online_lookup).
std::atomic<bool>& forget_asked() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Where the lookup's walk through the library has got to in this run, for the account it walks
// for: a pass goes on after the last track the pass before it asked about. What was asked about is
// kept in library.db (lookup_progress.h); this is only the place in the walk, so a walk that starts
// again (a start, a scan's end, another account) passes over those tracks without asking again.
struct LookupWalk {
  std::mutex mutex;
  std::string account;
  std::string after_path;
  std::uint64_t restarts = 0;  // moved by every reset, so a pass under way doesn't undo one
};
LookupWalk& lookup_walk() {
  static LookupWalk walk;
  return walk;
}

struct WorkerWake {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;
  // The worker's stop: its loop hears it at the next wake, and what it reads and sends at its next
  // piece (a hash at its next MiB, a request at once), so a stop never waits for a whole file. A new
  // flag for each worker started. Changed under `mutex`.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};
WorkerWake& worker_wake() {
  static WorkerWake wake;
  return wake;
}

struct WorkerThread {
  std::mutex mutex;
  std::thread thread;
};
WorkerThread& worker_thread() {
  static WorkerThread worker;
  return worker;
}

// What a lookup pass did: the tracks it linked with their albums, and whether more tracks remain
// to be asked about.
struct LookupPass {
  LibraryNews linked;
  bool more = false;
};

// Asks the Kestle about up to 200 untried unlinked tracks and links those it holds.
LookupPass lookup_pass(Library& library, const Session& session, const std::string& base) {
  const auto key = account_key(session);
  std::string after;
  std::uint64_t restarts = 0;
  {
    auto& walk = lookup_walk();
    std::lock_guard walk_lock(walk.mutex);
    if (walk.account != key) {
      walk.account = key;
      walk.after_path.clear();
      ++walk.restarts;
    }
    after = walk.after_path;
    restarts = walk.restarts;
  }
  // The walk goes on after `next` (or, with the empty text, from the top next time), unless it was
  // sent back to the top meanwhile.
  const auto walk_on = [&](std::string next) {
    auto& walk = lookup_walk();
    std::lock_guard walk_lock(walk.mutex);
    if (walk.restarts == restarts) walk.after_path = std::move(next);
  };
  if (forget_asked().exchange(false)) forget_tried_lookups(library.conn.lock().db(), key);
  auto batch = next_untried_tracks(library, key, after, lookup_batch + 1);
  LookupPass pass;
  if (batch.empty()) {
    walk_on({});
    return pass;
  }
  pass.more = batch.size() > lookup_batch;
  if (pass.more) batch.resize(lookup_batch);

  std::vector<std::pair<const LookupCandidate*, std::string>> hashed;
  std::vector<LinkQuery> files;
  for (const auto& track : batch) {
    if (stop_asked_on_this_thread()) return {};  // the program ends: the pass runs again next time
    auto hash = file_sha256(library, track.path);
    if (!hash) continue;
    files.push_back(LinkQuery{*hash, track.size, std::nullopt});
    hashed.emplace_back(&track, std::move(*hash));
  }
  const auto answer = post_links(base, &session, std::move(files));
  if (!answer) {
    if (!answer.error().is_signed_out()) report_waiting("Looking for music already in the Kestle", answer.error().sentence);
    look_again() = true;
    return {};
  }
  {
    auto hold = library.conn.lock();
    // The links and the record of what was asked about land together, in one write.
    sql::Transaction transaction(hold.db());
    for (const auto& [track, hash] : hashed) {
      for (const auto& link : *answer) {
        if (link.sha256 != hash || link.how != "hash") continue;
        link_track(hold.db(), session, track->id, link.track_id, link.album_id, hash, "hash");
        pass.linked.add_track(track->id, track->album_id, link.album_id);
        break;
      }
    }
    // A file that couldn't be read is asked about at the next walk (a start, a scan's end), not
    // given up on for good.
    std::vector<const LookupCandidate*> asked;
    for (const auto& [track, hash] : hashed) asked.push_back(track);
    record_tried_lookups(hold.db(), key, asked);
    if (transaction.begun()) (void)transaction.commit();
  }
  // The walk ends with a pass that found no more: the next one starts from the top again.
  walk_on(pass.more ? batch.back().path : std::string());
  if (pass.more) look_again() = true;
  return pass;
}

std::optional<std::string> oldest_waiting_album(Library& library, const std::string& key) {
  auto hold = library.conn.lock();
  auto statement = hold->prepare(
      "SELECT t.album_id FROM outbox o JOIN tracks t ON t.id = o.track_id\n"
      "WHERE o.account = ?1 AND o.state = 'waiting' ORDER BY o.added_at, t.album_id LIMIT 1");
  if (!statement) return std::nullopt;
  statement->bind(1, key);
  if (!statement->step().value_or(false) || !statement->is_text(0)) return std::nullopt;
  return statement->text(0);
}

// The album's rows still 'waiting'; 0 when the count can't be read.
std::int64_t waiting_rows_of_album(Library& library, const std::string& key, const std::string& album_id) {
  auto hold = library.conn.lock();
  auto statement = hold->prepare(
      "SELECT count(*) FROM outbox o JOIN tracks t ON t.id = o.track_id WHERE o.account = ?1 AND o.state = 'waiting' "
      "AND t.album_id = ?2");
  if (!statement) return 0;
  statement->bind(1, key).bind(2, album_id);
  return statement->step().value_or(false) ? statement->integer(0) : 0;
}

void drop_rows_of_gone_tracks(Library& library, const std::string& key) {
  auto hold = library.conn.lock();
  if (auto statement = hold->prepare("DELETE FROM outbox WHERE account = ?1 AND track_id NOT IN (SELECT id FROM tracks)")) {
    statement->bind(1, key);
    (void)statement->run();
  }
}

// Waits up to `longest` for a wake; false when the worker is to stop.
bool wait_for_wake(std::chrono::milliseconds longest) {
  auto& wake = worker_wake();
  std::unique_lock lock(wake.mutex);
  wake.changed.wait_for(lock, longest, [&] { return wake.pending || wake.stop->load(); });
  wake.pending = false;
  return !wake.stop->load();
}

bool stopping() { return online_worker_stopping(); }

// Tells the page what changed: the service answers kept are cleared, then "online" and
// "library-changed" name the tracks and albums, so the page fetches again only what shows them.
void announce(App& app, const LibraryNews& news) {
  clear_server_json_cache();
  const auto payload = news.payload();
  app.emit("online", payload);
  app.emit("library-changed", payload);
}

void worker_loop(App& app, std::chrono::milliseconds idle_wait, std::shared_ptr<const std::atomic<bool>> stop) {
  const StopOnThread stop_on_thread(std::move(stop));
  // While cycles follow each other at once (a long lookup that links much), what they changed is
  // gathered and told at most once every few seconds, and at once when the worker comes to rest.
  LibraryNews untold;
  auto untold_since = std::chrono::steady_clock::now();
  while (!stopping()) {
    OnlineCycle cycle;
    const auto library = app.state<Library>();
    const auto session = library ? load_session(app) : std::nullopt;
    if (library && session) {
      cycle = run_online_cycle(app, *library, *session, server_base_url(app));
    } else {
      clear_upload_status();
    }
    if (cycle.changed) {
      if (untold.empty()) untold_since = std::chrono::steady_clock::now();
      untold.merge(std::move(cycle.news));
    }
    if (!untold.empty() &&
        (!cycle.follow_at_once || std::chrono::steady_clock::now() - untold_since >= news_gathered_at_most)) {
      announce(app, untold);
      untold = LibraryNews();
    }
    if (cycle.follow_at_once) continue;
    if (!wait_for_wake(idle_wait)) break;
  }
}

}  // namespace

bool online_worker_stopping() {
  auto& wake = worker_wake();
  std::lock_guard lock(wake.mutex);
  return wake.stop->load();
}

void wake_online_worker() {
  auto& wake = worker_wake();
  {
    std::lock_guard lock(wake.mutex);
    wake.pending = true;
  }
  wake.changed.notify_all();
}

void reset_online_lookup() {
  {
    auto& walk = lookup_walk();
    std::lock_guard lock(walk.mutex);
    walk.after_path.clear();
    ++walk.restarts;
  }
  look_again() = true;
}

void forget_online_lookup() {
  forget_asked() = true;
  reset_online_lookup();
}

OnlineCycle run_online_cycle(App& app, Library& library, const Session& session, const std::string& base) {
  OnlineCycle cycle;
  if (look_again().exchange(false)) {
    auto pass = lookup_pass(library, session, base);
    cycle.follow_at_once = pass.more;
    cycle.changed = !pass.linked.empty();
    cycle.news = std::move(pass.linked);
  }
  const auto key = account_key(session);
  if (const auto album = oldest_waiting_album(library, key)) {
    const auto waiting_before = waiting_rows_of_album(library, key, *album);
    const auto uploaded = upload_outbox(app, library, session, base, *album);
    if (uploaded) {
      // Rows queued while the album was sent wait for the next cycle, but the page hears of what
      // went online now. The next cycle follows at once only when a row left 'waiting': when every
      // write failed, the same album would otherwise be sent again and again without a rest.
      cycle.changed = true;
      cycle.news.add_album(*album);
      if (waiting_rows_of_album(library, key, *album) < waiting_before) cycle.follow_at_once = true;
    } else if (!uploaded.error().is_signed_out()) {
      report_waiting("Putting music online", uploaded.error().sentence);
    }
  } else {
    drop_rows_of_gone_tracks(library, key);
  }
  clear_upload_status();
  return cycle;
}

void start_online_worker(App& app, std::chrono::milliseconds idle_wait) {
  auto& worker = worker_thread();
  std::lock_guard lock(worker.mutex);
  if (worker.thread.joinable()) return;
  std::shared_ptr<const std::atomic<bool>> stop;
  {
    auto& wake = worker_wake();
    std::lock_guard wake_lock(wake.mutex);
    wake.stop = std::make_shared<std::atomic<bool>>(false);
    stop = wake.stop;
  }
  worker.thread = std::thread([&app, idle_wait, stop] { worker_loop(app, idle_wait, stop); });
}

void stop_online_worker() {
  auto& worker = worker_thread();
  std::lock_guard lock(worker.mutex);
  if (!worker.thread.joinable()) return;
  {
    auto& wake = worker_wake();
    std::lock_guard wake_lock(wake.mutex);
    wake.stop->store(true);
  }
  worker_wake().changed.notify_all();
  worker.thread.join();
  worker.thread = std::thread();
}

}  // namespace sonvella

// Offline saves: one thread per album fetches the album's downloadable tracks into an album folder
// below the folder for offline copies (helper threads write and hash each track as it arrives,
// then flush it to disk and give it its name while the next ones download, and the next track is
// asked for before the current one ends), links each file to its online track, reports through
// the "offline" event and records the copy in the account's index.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;

// The saves running now (album ids) and the ".part" files they are writing, so that two saves
// never write one file; and the save and download threads, which end early when the program
// ends. One lock; held only to test and change these.
struct Offline {
  std::mutex mutex;
  std::set<std::string> saving;
  std::map<std::string, std::string> saving_account;  // album id -> account_key of the save's session
  // Accounts signing out: their saves stop at their next piece and take back the tracks they
  // published, so that no half album is left for the next account's library.
  std::set<std::string> signing_out;
  std::set<std::string> parts;
  std::size_t running = 0;  // save and download threads not yet ended
  std::condition_variable ended;
  // Set once the program ends: saves and downloads stop at their next piece, and none starts.
  std::atomic<bool> stopping{false};
};

// Counts a save or download thread in `offline` for its life: `started` is false (and the
// thread must not run) once the program is ending. Lock: takes the Offline lock.
class OfflineWork {
 public:
  explicit OfflineWork(std::shared_ptr<Offline> offline);
  ~OfflineWork();
  OfflineWork(OfflineWork&& other) noexcept : offline_(std::move(other.offline_)), started_(other.started_) {
    other.started_ = false;
  }
  bool started() const { return started_; }

 private:
  std::shared_ptr<Offline> offline_;
  bool started_ = false;
};

// At the program's end, on its main thread: asks every save and download to stop and waits up to
// `limit` for their threads. A stopped save removes its ".part" file and changes no index; a
// stopped download leaves no ".download" file.
void stop_offline_work(Offline& offline, std::chrono::milliseconds limit);

// At a sign-out of `account` (an account_key), on the request's thread: asks that account's saves
// to stop and waits up to `limit` for them to end. A save stopped so removes its ".part" files and
// the tracks it published, changes no index, and ends with a "failed" event saying why. Takes the
// Offline lock.
void stop_offline_saves_of(Offline& offline, const std::string& account, std::chrono::milliseconds limit);
// The album ids being saved now for `account`. Takes the Offline lock.
std::vector<std::string> offline_saves_of(Offline& offline, const std::string& account);

// The payload of "offline".
struct OfflineProgress {
  std::string album_id;
  std::uint64_t done = 0, total = 0;
  std::string state;  // "saving", "done", "failed"
  std::optional<std::string> message;
  std::uint64_t bytes = 0, total_bytes = 0;
  std::optional<std::string> current;
  std::vector<std::string> saved;
};
void emit_offline_event(App& app, const OfflineProgress& progress);

// Marks the album as saving and starts its thread; does nothing when it is being saved already.
void start_offline_save(App& app, std::shared_ptr<Offline> offline, const Session& session, const std::string& album_id);

// The save itself, on the caller's thread: the new index entry, or the failure for the user.
std::expected<OfflineAlbum, std::string> offline_save_worker(App& app, Offline& offline, const Session& session,
                                                             const std::string& album_id);

// The body of a save thread: runs the worker, releases the album, records the copy under
// offline_index_lock, and sends "library-changed" and the final "offline".
void offline_worker_thread(App& app, std::shared_ptr<Offline> offline, Session session, std::string album_id);

}  // namespace sonvella

// Offline saves: one thread per album fetches the album's downloadable tracks into an album folder
// below the folder for offline copies, links each file to its online track, reports through the
// "offline" event and records the copy in the account's index.
#pragma once
#include <cstdint>
#include <expected>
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
// never write one file. One lock; held only to test and change the sets.
struct Offline {
  std::mutex mutex;
  std::set<std::string> saving;
  std::set<std::string> parts;
};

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

// The `Library` state (the one library.db connection behind its lock, the folder watcher, scan
// counters and flags, the edit lock) and the opening of the library at start-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/library/sqlite.h"
#include "platform/folder_watcher.h"

namespace sonvella {

class App;

// The library lock around the one connection. Hold it for one statement sequence at a time, never
// while listing a folder, reading a file or calling the network. Not recursive.
class LibraryConnection {
 public:
  explicit LibraryConnection(sql::Database db) : db_(std::move(db)) {}

  class Hold {
   public:
    sql::Database& db() { return *db_; }
    sql::Database* operator->() { return db_; }
    ~Hold();
    Hold(Hold&& other) noexcept : lock_(std::move(other.lock_)), db_(other.db_) { other.db_ = nullptr; }
    Hold(const Hold&) = delete;

   private:
    friend class LibraryConnection;
    Hold(std::unique_lock<std::mutex> lock, sql::Database* db);
    std::unique_lock<std::mutex> lock_;
    sql::Database* db_;
  };

  // Takes the lock (waiting for it). Taking it twice on one thread is a programming error.
  Hold lock();

 private:
  std::mutex mutex_;
  sql::Database db_;
};

// True while this thread holds a library lock.
bool library_lock_held_by_this_thread();
// Called before listing a folder or reading a file: the library lock must not be held there.
// Asserts in debug builds and counts the mistakes in every build.
void expect_library_lock_free();
std::uint64_t library_lock_misuses();

// Shared by reference counting; registered with the application once the opening succeeded.
struct Library {
  explicit Library(sql::Database db) : conn(std::move(db)) {}

  std::mutex watcher_mutex;
  std::unique_ptr<platform::FolderWatcher> watcher;  // guarded by watcher_mutex; none without one
  LibraryConnection conn;
  std::atomic<std::uint64_t> done{0};   // files read in the current pass
  std::atomic<std::uint64_t> total{0};  // files to read in the current pass
  std::mutex edit_lock;                 // taken before conn, never while holding it
  std::atomic<bool> scanning{false};
  std::atomic<bool> rescan_pending{false};

  std::atomic<std::uint64_t> passes{0};  // scan passes run since the opening
  // The connection's change count right after the last regrouping by a scan (under conn): every
  // write goes through this one connection, so an equal count means nothing could regroup.
  std::int64_t changes_at_last_regroup = -1;
  unsigned max_scan_workers = 6;         // at most this many readers per folder

  // Runs `done` once the running scan thread has sent its last events (at once when none runs).
  void when_scan_ends(std::function<void()> done);
  // Called by start_scan as it starts a scan thread, and by that thread as it ends.
  void scan_started();
  void scan_ended();

 private:
  std::mutex scan_end_mutex_;
  bool scan_thread_active_ = false;
  std::vector<std::function<void()>> scan_end_waiters_;
};

// The music folders' paths in byte order; empty when the query fails. Takes the library lock.
std::vector<std::string> library_folder_paths(Library& library);

struct EditPush;

// Work that putting music online adds to the library once it exists: starting its upload worker
// (once per process), the automatic online step after every scan pass and the push of a local
// edit to the album's online copy (start_album_edit_push). All optional.
struct LibraryOnlineHooks {
  std::function<void(App&)> start_online_worker;
  std::function<void(App&, Library&)> after_scan_pass;
  std::function<void(App&, const EditPush&)> start_album_edit_push;
};
void install_library_online_hooks(LibraryOnlineHooks hooks);
LibraryOnlineHooks library_online_hooks();

// Deletes the leftovers of interrupted tag edits (".{stem}.sonvella-tmp.{ext}" and
// ".{name}.sonvella-restore") below the folders, outside ".sonvella" folders, not through links.
void sweep_leftover_files(const std::vector<std::string>& folders);

// Deletes kept copies made more than 30 days before `now_seconds`: the file (only when it lies in
// a ".sonvella/versions" folder) and its `versions` row. Takes the lock per statement.
void prune_kept_copies(Library& library, std::int64_t now_seconds);

// Opens library.db in `data_folder` (created with its parents), sweeps and prunes. The failure's
// text when the folder or database can't be made ready.
std::expected<std::shared_ptr<Library>, std::string> open_library_state(const std::filesystem::path& data_folder,
                                                                        std::int64_t now_seconds);

// Starts the folder watcher with its debouncer, the first scan and the online worker for a
// registered library.
void start_library_background(App& app, const std::shared_ptr<Library>& library);

// Opens the library off the calling thread: returns at once; the future is ready when `Library`
// is registered and its first scan has ended (so its events all come before), or the opening
// failed with its one line on standard error ("The local library couldn't open: ...").
std::shared_future<void> open_library_db(App& app);

}  // namespace sonvella

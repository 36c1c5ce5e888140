// The `Library` state: the one library.db connection behind its lock, the folder watcher, the scan
// counters and flags and the edit lock, shared by every room of the library.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"
#include "platform/folder_watcher.h"

namespace sonvella {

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

// Whether `path` lies below `folder` (a row's `folder` text), compared part by part.
bool lies_below(std::string_view path, std::string_view folder);

// How the last scan ended when its database writes failed (a full disk, say): its sentence, kept
// until a scan ends with every write in, and how many scans in a row failed so (a retry waits the
// longer, the more). Thread-safe.
class ScanFailure {
 public:
  // The end of a scan: `failure` is none when every write went in.
  void scan_ended(std::optional<std::string> failure);
  // After the end of a scan whose writes all went in, the log of them couldn't be copied into the
  // database file: counted as that scan's failure, so that a scan runs again (copying the log at
  // its end) after the same growing wait.
  void log_not_copied(std::string failure);
  std::optional<std::string> text() const;
  unsigned in_a_row() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  unsigned in_a_row_ = 0;
  unsigned before_last_scan_ = 0;  // in_a_row_ before the last scan ended
};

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
  // A first scan lists the albums it has read so far once this many more rows are in (and as many
  // as it had listed) and this long has passed (scan.cpp).
  std::uint64_t first_scan_albums_rows = 1000;
  std::chrono::milliseconds first_scan_albums_every{2000};
  ScanFailure scan_failure;
  // A scan whose writes failed runs again by itself after this, then twice as long each time, up
  // to scan_retry_longest_wait; one retry waits at a time.
  std::chrono::milliseconds scan_retry_first_wait{5000};
  std::atomic<bool> scan_retry_waiting{false};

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

// Copies the log into the database file (a passive checkpoint) on a connection of its own, which
// changes no row: the one connection stays free for the listings meanwhile. Takes the library
// lock only to read the file's name. SQLite's text when the copy failed (a full disk: the log is
// kept whole, and a later copy takes it).
sql::Status copy_log_into_database(Library& library);
// The same for the database at `file`; takes no lock.
sql::Status copy_log_into_database(const std::filesystem::path& file);

// The music folders' paths in byte order; empty when the query fails. Takes the library lock.
std::vector<std::string> library_folder_paths(Library& library);

}  // namespace sonvella

/*
 * Keeps the rules around the shared library connection and the end of a scan. A count per thread
 * follows each lock from its taking to its release, so that code about to do slow file work can
 * check that its own thread holds none. Callbacks wait under a mutex until the scan thread ends,
 * and failed scans are counted in a row.
 */
#include "apps/desktop/library/database/library_state.h"

#include <cassert>

namespace sonvella {
namespace {

thread_local int library_locks_held = 0;

}  // namespace

LibraryConnection::Hold::Hold(std::unique_lock<std::mutex> lock, sql::Database* db)
    : lock_(std::move(lock)), db_(db) {
  ++library_locks_held;
}

LibraryConnection::Hold::~Hold() {
  // A moved-from Hold has a null db_, so the count drops once per lock taken.
  if (db_) --library_locks_held;
}

LibraryConnection::Hold LibraryConnection::lock() {
  // The lock isn't recursive: a second take on this thread would deadlock.
  assert(library_locks_held == 0);
  return Hold(std::unique_lock(mutex_), &db_);
}

bool library_lock_held_by_this_thread() { return library_locks_held > 0; }

void Library::when_scan_ends(std::function<void()> done) {
  {
    std::lock_guard lock(scan_end_mutex_);
    // Checked under the mutex that scan_ended swaps the list under, so a callback is either in
    // that swap or runs at once below.
    if (scan_thread_active_) {
      scan_end_waiters_.push_back(std::move(done));
      return;
    }
  }
  done();
}

sql::Status copy_log_into_database(Library& library) { return copy_log_into_database(library.conn.lock()->file()); }

sql::Status copy_log_into_database(const std::filesystem::path& file) {
  if (file.empty()) return {};
  auto apart = sql::Database::open(file);
  if (!apart) return std::unexpected(apart.error());
  return apart->exec("PRAGMA wal_checkpoint(PASSIVE)");
}

void Library::scan_started() {
  std::lock_guard lock(scan_end_mutex_);
  scan_thread_active_ = true;
}

void Library::scan_ended() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(scan_end_mutex_);
    scan_thread_active_ = false;
    waiters.swap(scan_end_waiters_);
  }
  // Run with the mutex released and the flag cleared: a waiter may call when_scan_ends again
  // without deadlocking.
  for (auto& waiter : waiters) waiter();
}

namespace {
std::atomic<std::uint64_t> lock_misuses{0};
}

void expect_library_lock_free() {
  assert(library_locks_held == 0);
  if (library_locks_held > 0) lock_misuses.fetch_add(1);
}

std::uint64_t library_lock_misuses() { return lock_misuses.load(); }

bool lies_below(std::string_view path, std::string_view folder) {
  // With folder "/music", "/music/a" lies below, but "/music2/a" doesn't (index 6 is '2'), nor
  // does "/music" itself.
  return path.size() > folder.size() && path.starts_with(folder) &&
         (folder.ends_with('/') || path[folder.size()] == '/');
}

void ScanFailure::scan_ended(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  before_last_scan_ = in_a_row_;
  in_a_row_ = failure ? in_a_row_ + 1 : 0;
  text_ = std::move(failure);
}

void ScanFailure::log_not_copied(std::string failure) {
  std::lock_guard lock(mutex_);
  if (text_) return;  // the scan's own failure stands, and is counted already
  // After two failures a clean scan sets in_a_row_ to 0 and before_last_scan_ to 2; a failed copy
  // then makes it 3.
  in_a_row_ = before_last_scan_ + 1;
  text_ = std::move(failure);
}

std::optional<std::string> ScanFailure::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

unsigned ScanFailure::in_a_row() const {
  std::lock_guard lock(mutex_);
  return in_a_row_;
}

std::vector<std::string> library_folder_paths(Library& library) {
  std::vector<std::string> paths;
  auto hold = library.conn.lock();
  auto query = hold->prepare("SELECT path FROM folders ORDER BY path");
  if (!query) return paths;
  for (;;) {
    auto row = query->step();
    if (!row || !*row) break;
    if (query->is_text(0)) paths.push_back(query->text(0));
  }
  return paths;
}

}  // namespace sonvella

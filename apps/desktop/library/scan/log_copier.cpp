#include "apps/desktop/library/scan/log_copier.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// A copy in a commit syncs the log, copies it and syncs the database file: at 32,000 pages that
// held a large scan's writer a quarter second at a time, and its workers stopped once their queue
// was full. A copy on another connection needs no lock the writer takes, so it goes on meanwhile.
LogCopier::LogCopier(Library& library, std::int64_t pages) : library_(library), pages_(pages) {
  auto hold = library_.conn.lock();
  file_ = hold->file();
  const auto setting = sql::query_integer(hold.db(), "PRAGMA wal_autocheckpoint");
  if (file_.empty() || !setting || *setting <= 0) return;
  const std::int64_t current = *setting;
  pages_ = std::max(pages_, current);
  try {
    thread_ = std::jthread([this](std::stop_token stop) { copy_when_asked(std::move(stop)); });
  } catch (const std::system_error&) {
    // No thread: the writer copies, as seldom as a copier would.
    if (hold->exec("PRAGMA wal_autocheckpoint = " + std::to_string(pages_))) previous_ = current;
    return;
  }
  previous_ = current;
  sqlite3_wal_hook(hold->native(), &LogCopier::committed, this);
}

LogCopier::~LogCopier() {
  if (thread_.joinable()) {
    thread_.request_stop();  // wakes its wait: the wait is given the thread's stop token
    thread_.join();
  }
  if (!previous_) return;
  auto hold = library_.conn.lock();
  // Also takes the copier's hook off the connection.
  (void)hold->exec("PRAGMA wal_autocheckpoint = " + std::to_string(*previous_));
}

// Called by SQLite on the writer's thread after each commit, with the log's length in pages.
int LogCopier::committed(void* self, sqlite3*, const char*, int pages) {
  auto& copier = *static_cast<LogCopier*>(self);
  if (pages < copier.pages_) return SQLITE_OK;
  {
    std::lock_guard lock(copier.mutex_);
    copier.copy_wanted_ = true;
  }
  copier.asked_.notify_one();
  return SQLITE_OK;
}

// A copy done while the writer goes on leaves the pages written meanwhile, and the log starts
// over only once a copy has caught up: until then each commit asks again, and the next copy takes
// only what came since the last.
void LogCopier::copy_when_asked(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!asked_.wait(lock, stop, [this] { return copy_wanted_; })) return;
      copy_wanted_ = false;
    }
    (void)copy_log_into_database(file_);
  }
}

}  // namespace sonvella

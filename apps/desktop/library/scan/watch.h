// Rescan scheduling: the folder watcher's event handler, the debouncer that turns a burst of
// changes into one scan after 2 quiet seconds, and start_scan, the one way into scanning.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/folder_watcher.h"

namespace sonvella {

class App;
struct Library;

inline constexpr std::chrono::milliseconds watch_quiet_period{2000};
// The longest wait before a scan whose writes failed runs again (Library.scan_retry_first_wait
// doubles up to it).
inline constexpr std::chrono::milliseconds scan_retry_longest_wait{5 * 60 * 1000};

// What waiting for a change signal gave.
enum class ChangeWait { signal, quiet, closed };

// The receiving side of change signals, as the debouncer sees it.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Waits for one signal, at most `limit` when one is given.
  virtual ChangeWait wait(std::optional<std::chrono::milliseconds> limit) = 0;
};

// An unbounded channel of signals that carry nothing. Thread-safe; sending never blocks.
class ChangeChannel final : public ChangeSource {
 public:
  void send();
  // The sending end is gone: once the signals are taken, waits answer `closed`.
  void close();
  ChangeWait wait(std::optional<std::chrono::milliseconds> limit) override;

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// Whether a change to these paths matters to the library: one path that isn't hidden (no
// component below its music folder begins with "."), or any path when there are no folders.
// Paths are compared with folders by whole components.
bool folder_change_matters(const std::vector<std::string>& folders,
                           const std::vector<std::filesystem::path>& paths);

// The watcher's handler: errors and empty events are dropped; a change that matters sends one
// signal. Runs on the watcher's thread; takes the library lock for the folder query.
void on_folder_event(Library& library, ChangeChannel& channel, const platform::FolderWatcher::Report& report);

// Waits for a signal, then until `quiet` passes without one, then calls `start`; again until
// the channel closes.
void watch_debouncer(ChangeSource& source, const std::function<void()>& start,
                     std::chrono::milliseconds quiet = watch_quiet_period);

// Starts a scan thread unless one runs; then only asks it for one more pass. Any thread.
void start_scan(App& app);

// After a scan whose writes failed (a full disk): waits, the longer the more scans failed in a row,
// then starts another, so that what was found goes in once it can be written. Nothing when the last
// scan didn't fail or another retry waits already; a stop ends the wait with no scan. On the
// thread of the scan that just ended.
void retry_failed_scan(App& app, Library& library, const std::stop_token& stop);

// Creates the watcher, watches every music folder, keeps it in `Library.watcher` and starts the
// debouncer thread. Without a watcher the library is scanned only at start-up and on request.
void start_folder_watcher(App& app, const std::shared_ptr<Library>& library);

}  // namespace sonvella

#include "apps/desktop/library/scan/watch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/scan/scan.h"

namespace sonvella {
namespace {

// The components of `path` below `folder`, or none when it isn't the folder or below it.
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& path,
                                                         const std::filesystem::path& folder) {
  auto p = path.begin();
  const auto skip_empty = [&] {
    while (p != path.end() && p->empty()) ++p;
  };
  for (const auto& part : folder) {
    if (part.empty()) continue;
    skip_empty();
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::vector<std::string> below;
  for (; p != path.end(); ++p)
    if (!p->empty()) below.push_back(path_text(*p));
  return below;
}

// The channel's sending end: closes the channel when the watcher's handler that owns it goes away.
// Never copied or moved, only built in place: a copy's destructor would close the channel while
// the watcher still sends on it.
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChangeChannel> channel) : channel_(std::move(channel)) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { channel_->close(); }

  ChangeChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<ChangeChannel> channel_;
};

}  // namespace

void ChangeChannel::send() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  signalled_.notify_one();
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  signalled_.notify_all();
}

ChangeWait ChangeChannel::wait(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return pending_ > 0 || closed_; };
  if (limit) {
    if (!signalled_.wait_for(lock, *limit, ready)) return ChangeWait::quiet;
  } else {
    signalled_.wait(lock, ready);
  }
  if (pending_ > 0) {
    --pending_;
    return ChangeWait::signal;
  }
  return ChangeWait::closed;
}

bool folder_change_matters(const std::vector<std::string>& folders,
                           const std::vector<std::filesystem::path>& paths) {
  if (folders.empty()) return true;
  for (const auto& path : paths) {
    bool hidden = false;
    for (const auto& folder : folders) {
      const auto below = components_below(path, folder);
      if (!below) continue;
      for (const auto& part : *below) hidden = hidden || part.starts_with('.');
      if (hidden) break;
    }
    if (!hidden) return true;
  }
  return false;
}

void on_folder_event(Library& library, ChangeChannel& channel, const platform::FolderWatcher::Report& report) {
  if (report.error || report.paths.empty()) return;
  if (folder_change_matters(library_folder_paths(library), report.paths)) channel.send();
}

void watch_debouncer(ChangeSource& source, const std::function<void()>& start, std::chrono::milliseconds quiet) {
  for (;;) {
    if (source.wait(std::nullopt) == ChangeWait::closed) return;
    while (source.wait(quiet) == ChangeWait::signal) {
    }
    start();
  }
}

void start_scan(App& app) {
  const auto library = app.state<Library>();
  if (!library) return;
  if (library->scanning.exchange(true)) {
    library->rescan_pending = true;
    return;
  }
  library->scan_started();
  bool started = false;
  try {
    // In the program's threads: its end stops the scan at its next file and joins it.
    started = app.threads().start([&app, library](std::stop_token stop) {
      scan_library(app, library, stop);
      retry_failed_scan(app, *library, stop);
    });
  } catch (const std::system_error&) {
  }
  if (!started) {
    library->scanning = false;  // never left set with no scan thread to clear it
    library->scan_ended();
  }
}

void retry_failed_scan(App& app, Library& library, const std::stop_token& stop) {
  const unsigned failures = library.scan_failure.in_a_row();
  if (failures == 0 || library.scan_retry_waiting.exchange(true)) return;
  const auto doubled = library.scan_retry_first_wait * (std::uint64_t{1} << std::min(failures - 1, 16u));
  const auto wait = std::min<std::chrono::milliseconds>(doubled, scan_retry_longest_wait);
  {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, stop, wait, [] { return false; });
  }
  library.scan_retry_waiting = false;
  // A scan that ended meanwhile with every write in leaves nothing to retry.
  if (!stop.stop_requested() && library.scan_failure.text()) start_scan(app);
}

void start_folder_watcher(App& app, const std::shared_ptr<Library>& library) {
  auto channel = std::make_shared<ChangeChannel>();
  auto sender = std::make_shared<ChannelSender>(channel);
  // A weak share: the watcher lives inside the Library it reports to.
  std::weak_ptr<Library> weak = library;
  auto watcher = platform::FolderWatcher::create([weak, sender](const platform::FolderWatcher::Report& report) {
    if (const auto shared = weak.lock()) on_folder_event(*shared, sender->channel(), report);
  });
  sender.reset();
  if (!watcher) return;
  for (const auto& folder : library_folder_paths(*library)) (void)(*watcher)->watch(folder);
  {
    std::lock_guard lock(library->watcher_mutex);
    library->watcher = std::move(*watcher);
  }
  try {
    app.threads().start([&app, channel](std::stop_token stop) {
      // The program's end closes the channel, which ends the debouncer's wait.
      const std::stop_callback close_at_stop(stop, [&channel] { channel->close(); });
      watch_debouncer(*channel, [&app] { start_scan(app); });
    });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "The folder watcher couldn't start: no thread\n");
  }
}

}  // namespace sonvella

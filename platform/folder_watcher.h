// Folder-change notifications: watches folders recursively (a watch per directory, new subfolders
// watched as they appear, watched folders that come back watched again) and reports batches of
// changed paths on a thread of its own.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvella::platform {

class FolderWatcher {
 public:
  // One report: the paths that changed (a queue overflow reports the watched folders themselves,
  // so that it counts as one change), or an error text.
  struct Report {
    std::vector<std::filesystem::path> paths;
    std::optional<std::string> error;
  };
  using Handler = std::function<void(const Report&)>;

  // The handler runs on the watcher's thread, one report at a time.
  static std::expected<std::unique_ptr<FolderWatcher>, std::string> create(Handler handler);
  virtual ~FolderWatcher() = default;

  // Watches the folder and everything below it (following the folder itself if it is a link, no
  // link below it). False when the folder itself can't be watched now: it is watched once it can
  // be. A folder that goes away (unplugged, removed, unreadable) is watched again when it is back,
  // and one replaced by another is watched anew; either is then reported as changed, within a
  // second or two. A subfolder that can't be watched (the system's watch limit reached) is passed
  // over; one that can't be read is watched once its permissions change to let it be. Thread-safe.
  virtual bool watch(const std::filesystem::path& folder) = 0;
  // Stops watching the folder and everything below it. Thread-safe.
  virtual void unwatch(const std::filesystem::path& folder) = 0;
};

}  // namespace sonvella::platform

#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace sonvella::platform {
namespace {

// How often the music folders themselves are looked at: one that went away (a disk unplugged, the
// folder removed or made unreadable) is watched again once it is back, and one that was replaced
// by another (made again, a disk mounted over it) is watched anew. One stat a folder each time.
constexpr auto root_check_period = std::chrono::seconds(1);

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool is_below_or_same(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// A music folder asked for: its watch (-1 while it can't be watched) and which folder that is.
struct Root {
  std::filesystem::path path;
  int wd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Everything the watcher's thread uses. The thread keeps a share, so a watcher dropped from inside
// its own handler (its owner's last share released there) leaves the thread a live state to end
// with.
struct WatchState {
  WatchState(int inotify, int stop, FolderWatcher::Handler on_report)
      : inotify_fd(inotify), stop_fd(stop), handler(std::move(on_report)) {}
  ~WatchState() {
    ::close(inotify_fd);
    ::close(stop_fd);
  }

  // Caller holds mutex. Links below a watched folder are not followed; a full watch table
  // (ENOSPC) or a vanished folder just leaves that folder unwatched. A folder that can be read but
  // not searched (mode 0644) lists its names, but what lies below them can't be watched: it is
  // noted, to be walked again once its permissions change.
  void add_subfolders(const std::filesystem::path& top) {
    std::vector<std::filesystem::path> stack{top};
    while (!stack.empty()) {
      const auto folder = std::move(stack.back());
      stack.pop_back();
      std::error_code error;
      std::filesystem::directory_iterator entries(folder, error);
      if (error) continue;
      bool refused = false;
      for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto status = entries->symlink_status(error);
        if (error) refused = refused || error == std::errc::permission_denied;
        if (error || !std::filesystem::is_directory(status)) continue;
        const auto& path = entries->path();
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        if (wd < 0) {
          refused = refused || errno == EACCES;
          continue;
        }
        directories[wd] = path;
        stack.push_back(path);
      }
      if (refused) not_searchable.insert(folder);
      else not_searchable.erase(folder);
    }
  }

  void collect(const char* buffer, std::size_t length, std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: one report of the watched folders stands for all of them.
        for (const auto& root : roots) paths.push_back(root.path);
        continue;
      }
      const auto found = directories.find(event->wd);
      if (found == directories.end()) continue;
      if (event->mask & IN_IGNORED) {
        // The folder is gone (removed, its disk unmounted): a music folder is looked for again.
        for (auto& root : roots)
          if (root.wd == event->wd) root.wd = -1;
        directories.erase(found);
        continue;
      }
      std::filesystem::path path = found->second;
      if (event->len && event->name[0]) path /= event->name;
      // A subfolder that appears is watched, and so is one that couldn't be (unreadable when its
      // parent was watched) once its permissions change: a watch needs the right to read.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB))) {
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        // A folder moved in under a new name is noted under it, with all below; one watched
        // already whose attributes changed has nothing new below it, unless it couldn't be
        // searched when it was walked.
        const bool known = wd >= 0 && directories.contains(wd);
        if (wd >= 0 && (!known || !(event->mask & IN_ATTRIB) || not_searchable.contains(path))) {
          directories[wd] = path;
          add_subfolders(path);
        }
      }
      paths.push_back(std::move(path));
    }
  }

  // Caller holds mutex. Drops the watches of the folder and everything below it.
  void drop_watches(const std::filesystem::path& folder) {
    for (auto it = directories.begin(); it != directories.end();) {
      if (is_below_or_same(it->second, folder)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = directories.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Caller holds mutex. Watches a music folder (following it if it is a link) and everything below
  // it, noting which folder it is; whether it could be watched.
  bool watch_root(Root& root) {
    struct stat before {}, after {};
    if (::stat(root.path.c_str(), &before) != 0) return false;
    const int wd = ::inotify_add_watch(inotify_fd, root.path.c_str(), watch_mask);
    if (wd < 0) return false;
    root.wd = wd;
    directories[wd] = root.path;
    // Replaced between the look and the watch: the next check watches it anew.
    const bool same = ::stat(root.path.c_str(), &after) == 0 && after.st_dev == before.st_dev &&
                      after.st_ino == before.st_ino;
    root.device = same ? before.st_dev : 0;
    root.inode = same ? before.st_ino : 0;
    add_subfolders(root.path);
    return true;
  }

  // Watches again each music folder that is back or was replaced, and reports it as changed so
  // that it is scanned; folders that stayed cost one stat each.
  void check_roots(std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex);
    for (auto& root : roots) {
      struct stat info {};
      if (::stat(root.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      if (root.wd >= 0 && info.st_dev == root.device && info.st_ino == root.inode) continue;
      drop_watches(root.path);
      root.wd = -1;
      if (watch_root(root)) paths.push_back(root.path);
    }
  }

  static void run(const std::shared_ptr<WatchState>& state) {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{state->inotify_fd, POLLIN, 0}, {state->stop_fd, POLLIN, 0}};
    auto next_check = std::chrono::steady_clock::now() + root_check_period;
    while (!state->stopped) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - std::chrono::steady_clock::now());
      if (::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) < 0) {
        if (errno == EINTR) continue;
        state->handler({{}, std::string(std::strerror(errno))});
        return;
      }
      if (fds[1].revents) return;
      FolderWatcher::Report report;
      for (;;) {
        const ssize_t length = ::read(state->inotify_fd, buffer, sizeof buffer);
        if (length <= 0) break;
        state->collect(buffer, static_cast<std::size_t>(length), report.paths);
      }
      if (std::chrono::steady_clock::now() >= next_check) {
        state->check_roots(report.paths);
        next_check = std::chrono::steady_clock::now() + root_check_period;
      }
      if (!report.paths.empty()) state->handler(report);
    }
  }

  const int inotify_fd;
  const int stop_fd;
  FolderWatcher::Handler handler;
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::map<int, std::filesystem::path> directories;
  std::set<std::filesystem::path> not_searchable;  // watched, but some names below couldn't be
  std::vector<Root> roots;
};

class InotifyWatcher final : public FolderWatcher {
 public:
  explicit InotifyWatcher(std::shared_ptr<WatchState> state)
      : state_(std::move(state)), thread_([state = state_] { WatchState::run(state); }) {}

  ~InotifyWatcher() override {
    state_->stopped = true;
    const std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
    // Dropped from inside its own handler, the thread can't wait for itself: it ends on its own
    // once the handler returns, and its share of the state closes the descriptors.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }

  bool watch(const std::filesystem::path& folder) override {
    std::lock_guard lock(state_->mutex);
    for (const auto& root : state_->roots)
      if (root.path == folder) return root.wd >= 0;
    auto& root = state_->roots.emplace_back(Root{folder});
    return state_->watch_root(root);
  }

  void unwatch(const std::filesystem::path& folder) override {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->roots, [&](const Root& root) { return root.path == folder; });
    state_->drop_watches(folder);
  }

 private:
  std::shared_ptr<WatchState> state_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, std::string> FolderWatcher::create(Handler handler) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    const std::string error = std::strerror(errno);
    ::close(inotify_fd);
    return std::unexpected(error);
  }
  return std::make_unique<InotifyWatcher>(std::make_shared<WatchState>(inotify_fd, stop_fd, std::move(handler)));
}

}  // namespace sonvella::platform

#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace sonvella::platform {
namespace {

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
  // (ENOSPC) or a vanished folder just leaves that folder unwatched.
  void add_subfolders(const std::filesystem::path& top) {
    std::vector<std::filesystem::path> stack{top};
    while (!stack.empty()) {
      const auto folder = std::move(stack.back());
      stack.pop_back();
      std::error_code error;
      std::filesystem::directory_iterator entries(folder, error);
      if (error) continue;
      for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto status = entries->symlink_status(error);
        if (error || !std::filesystem::is_directory(status)) continue;
        const auto& path = entries->path();
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        if (wd < 0) continue;
        directories[wd] = path;
        stack.push_back(path);
      }
    }
  }

  void collect(const char* buffer, std::size_t length, std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: one report of the watched folders stands for all of them.
        paths.insert(paths.end(), roots.begin(), roots.end());
        continue;
      }
      const auto found = directories.find(event->wd);
      if (found == directories.end()) continue;
      if (event->mask & IN_IGNORED) {
        directories.erase(found);
        continue;
      }
      std::filesystem::path path = found->second;
      if (event->len && event->name[0]) path /= event->name;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        if (wd >= 0) {
          directories[wd] = path;
          add_subfolders(path);
        }
      }
      paths.push_back(std::move(path));
    }
  }

  static void run(const std::shared_ptr<WatchState>& state) {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{state->inotify_fd, POLLIN, 0}, {state->stop_fd, POLLIN, 0}};
    while (!state->stopped) {
      if (::poll(fds, 2, -1) < 0) {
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
      if (!report.paths.empty()) state->handler(report);
    }
  }

  const int inotify_fd;
  const int stop_fd;
  FolderWatcher::Handler handler;
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::map<int, std::filesystem::path> directories;
  std::vector<std::filesystem::path> roots;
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
    const int wd = ::inotify_add_watch(state_->inotify_fd, folder.c_str(), watch_mask);
    if (wd < 0) return false;
    state_->roots.push_back(folder);
    state_->directories[wd] = folder;
    state_->add_subfolders(folder);
    return true;
  }

  void unwatch(const std::filesystem::path& folder) override {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->roots, folder);
    for (auto it = state_->directories.begin(); it != state_->directories.end();) {
      if (is_below_or_same(it->second, folder)) {
        ::inotify_rm_watch(state_->inotify_fd, it->first);
        it = state_->directories.erase(it);
      } else {
        ++it;
      }
    }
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

#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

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

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(int inotify_fd, int stop_fd, Handler handler)
      : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  bool watch(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), watch_mask);
    if (wd < 0) return false;
    roots_.push_back(folder);
    directories_[wd] = folder;
    add_subfolders(folder);
    return true;
  }

  void unwatch(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    std::erase(roots_, folder);
    for (auto it = directories_.begin(); it != directories_.end();) {
      if (is_below_or_same(it->second, folder)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = directories_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  // Caller holds mutex_. Links below a watched folder are not followed; a full watch table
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
        const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        if (wd < 0) continue;
        directories_[wd] = path;
        stack.push_back(path);
      }
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_({{}, std::string(std::strerror(errno))});
        return;
      }
      if (fds[1].revents) return;
      Report report;
      for (;;) {
        const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        collect(buffer, static_cast<std::size_t>(length), report.paths);
      }
      if (!report.paths.empty()) handler_(report);
    }
  }

  void collect(const char* buffer, std::size_t length, std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex_);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: one report of the watched folders stands for all of them.
        paths.insert(paths.end(), roots_.begin(), roots_.end());
        continue;
      }
      const auto found = directories_.find(event->wd);
      if (found == directories_.end()) continue;
      if (event->mask & IN_IGNORED) {
        directories_.erase(found);
        continue;
      }
      std::filesystem::path path = found->second;
      if (event->len && event->name[0]) path /= event->name;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), watch_mask | IN_DONT_FOLLOW);
        if (wd >= 0) {
          directories_[wd] = path;
          add_subfolders(path);
        }
      }
      paths.push_back(std::move(path));
    }
  }

  const int inotify_fd_;
  const int stop_fd_;
  Handler handler_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> directories_;
  std::vector<std::filesystem::path> roots_;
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
  return std::make_unique<InotifyWatcher>(inotify_fd, stop_fd, std::move(handler));
}

}  // namespace sonvella::platform

// One instance per user and data folder. The claim is a lock on a file in the data folder (the
// kernel lets it go when the process ends, so a crash leaves nothing stale behind); its holder
// listens on a Unix socket beside it, which a later start connects to, asking the first instance
// to come forward and reading its answer. Both live in a folder only the user can write to, so no
// one else can take the claim first or answer in the instance's place; each end still checks that
// the other is a process of the same user.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace sonvella::platform {
namespace {

constexpr const char* lock_name = ".instance.lock";
constexpr const char* socket_name = ".instance.socket";

// The first byte of every answer: a connection that ends without it was never served (the
// instance is ending), not answered with nothing to say.
constexpr char answer_mark = 'S';

// The data folder, opened, once it is this user's and writable by no one else (made so when it is
// the user's). None, with the reason in `error`, otherwise.
UniqueFd open_private_folder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  (void)::mkdir(folder.c_str(), 0700);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status{};
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    error = fmt::format("{} can't be opened: {}", folder.string(), std::strerror(errno));
    return {};
  }
  if (status.st_uid != ::geteuid()) {
    error = fmt::format("{} belongs to another user", folder.string());
    return {};
  }
  if ((status.st_mode & 022) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    error = fmt::format("{} can be changed by other users", folder.string());
    return {};
  }
  return fd;
}

// The socket's address. A folder path too long for an address is reached through the folder's
// open descriptor instead.
sockaddr_un socket_address(const std::filesystem::path& folder, int folder_fd, socklen_t& length) {
  std::string path = (folder / socket_name).string();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) path = fmt::format("/proc/self/fd/{}/{}", folder_fd, socket_name);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

// Whether the process at the other end of `socket` (for a listener: the one that listened) runs
// as this user.
bool same_user(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

class ClaimedInstance final : public SingleInstance {
 public:
  ClaimedInstance(UniqueFd lock, int listener, std::function<std::string()> on_second_start)
      : lock_(std::move(lock)), listener_(listener), wake_(::eventfd(0, EFD_CLOEXEC)),
        on_second_start_(std::move(on_second_start)) {
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  // The lock and the listening socket stay open until the process ends, the socket unserved: a
  // later start's connection then waits in its queue and learns of the end when the kernel closes it.
  ~ClaimedInstance() override {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // Only a counter at its limit refuses, and that is readable already.
    }
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
    (void)lock_.release();
  }
  ClaimedInstance(const ClaimedInstance&) = delete;
  ClaimedInstance& operator=(const ClaimedInstance&) = delete;

 private:
  void serve() {
    for (;;) {
      pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // No one else can reach the socket through its folder, but a descriptor can be passed on:
      // the knock is acted on, and answered, for the same user only.
      if (same_user(peer)) {
        std::string answer(1, answer_mark);
        if (on_second_start_) answer += on_second_start_();
        send_all(peer, answer);
      }
      ::close(peer);
    }
  }

  UniqueFd lock_;
  int listener_;  // -1 when the instance couldn't listen: later starts then wait for its end
  int wake_;      // an eventfd: readable once the claim ends
  std::function<std::string()> on_second_start_;
  std::thread thread_;
};

enum class Knock { answered, unserved, timed_out, unreachable };

// Connects to the instance that holds the claim and reads its whole answer until `deadline`.
Knock knock(const sockaddr_un& address, socklen_t length, std::chrono::steady_clock::time_point deadline,
            std::string& answer) {
  const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client || ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return Knock::unreachable;
  // Whoever listens there must be the same user: another's answer is never believed.
  if (!same_user(client.get())) return Knock::unreachable;
  std::string received;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{client.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Knock::timed_out;
    char buffer[4096];
    const ssize_t got = ready < 0 ? -1 : ::recv(client.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // The end of the answer, or a connection the ending instance's exit reset.
    if (received.empty() || received.front() != answer_mark) return Knock::unserved;
    answer = received.substr(1);
    return Knock::answered;
  }
}

// Listens on the socket in the folder, replacing a socket a process that ended left there. -1
// when that fails.
int listen_for_later_starts(int folder_fd, const sockaddr_un& address, socklen_t length) {
  (void)::unlinkat(folder_fd, socket_name, 0);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return -1;
  // The folder keeps others out already; the socket itself is the user's alone too.
  (void)::fchmodat(folder_fd, socket_name, 0600, 0);
  if (::listen(listener.get(), 8) != 0) return -1;
  return listener.release();
}

}  // namespace

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::function<std::string()> on_second_start,
                                    std::chrono::milliseconds wait_for_end) {
  std::string error;
  const UniqueFd folder = open_private_folder(data_folder, error);
  UniqueFd lock;
  if (folder) {
    lock.reset(::openat(folder.get(), lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) error = fmt::format("{} can't be made: {}", (data_folder / lock_name).string(), std::strerror(errno));
  }
  if (!lock) {
    // Rather than not at all.
    std::fprintf(stderr, "Sonvella runs without checking for another of its windows: %s.\n", error.c_str());
    return {std::make_unique<SingleInstance>(), {}, false};
  }
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, folder.get(), length);
  const auto deadline = std::chrono::steady_clock::now() + wait_for_end;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      const int listener = listen_for_later_starts(folder.get(), address, length);
      if (listener < 0) std::fprintf(stderr, "Sonvella can't hear later starts: %s.\n", std::strerror(errno));
      return {std::make_unique<ClaimedInstance>(std::move(lock), listener, std::move(on_second_start)), {}, false};
    }
    // Another instance holds it: knock, and let the caller end with its answer.
    InstanceClaim claim;
    switch (knock(address, length, deadline, claim.handed_over)) {
      case Knock::answered:
        return claim;
      case Knock::timed_out:
        claim.still_ending = true;
        return claim;
      case Knock::unreachable:  // a holder starting, before it listens, or one that couldn't listen
      case Knock::unserved:     // a holder ending: once its process is gone the claim is free
        if (std::chrono::steady_clock::now() >= deadline) {
          claim.still_ending = true;
          return claim;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
}

}  // namespace sonvella::platform

// One instance per user and data folder. The claim is a lock on a file in the data folder, a
// folder only the user can write to (the kernel lets the lock go when the process ends, so a
// crash leaves nothing stale behind). Its holder listens on a Unix socket of a fresh random
// abstract name, which it writes into the locked file: a later start reads the name there (no one
// else can), connects, and so asks the first instance to come forward and reads its answer. No
// name can be taken before the holder draws it, and the folder keeps no socket file to trip up
// copies of it; each end still checks that the other is a process of the same user, since anyone
// who learns an abstract name can connect to it or, once its holder is gone, bind it. Nothing a
// start meets there makes it wait past its deadline: a link, pipe or device at the claim's name is
// never opened, and a listener that never accepts is given up on like one that never answers.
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

#include "platform/private_folders.h"
#include "platform/random.h"
#include "platform/socket_owner.h"
#include "platform/unique_fd.h"

namespace sonvella::platform {
namespace {

constexpr const char* lock_name = ".instance.lock";
constexpr std::string_view socket_name_prefix = "sonvella-instance-";
constexpr std::size_t socket_name_random_bytes = 16;

// The first byte of every answer: a connection that ends without it was never served (the
// instance is ending), not answered with nothing to say.
constexpr char answer_mark = 'S';

// The data folder, opened, once it is this user's and writable by no one else (made so when it is
// the user's). None, with the reason in `error`, otherwise.
UniqueFd open_private_folder(const std::filesystem::path& folder, std::string& error) {
  (void)make_folders(folder.parent_path());
  (void)::mkdir(folder.c_str(), 0700);  // private even for a caller that never claimed it as the program's own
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

// Whether `status` is what the claim may lock: a regular file of this user's, linked nowhere else.
bool usable_lock_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// The claim's file in the open data folder `folder`. Whatever else is at its name (a link, a pipe,
// a device, another user's file, one with a second name) is removed unopened and the file made
// again: a pipe's open or read would wait for a writer, a device could act on being opened, and a
// file someone else can reach is no claim of this user's. None, with the reason in `error`, when
// the name can't be cleared.
UniqueFd open_lock_file(int folder, const std::filesystem::path& data_folder, std::string& error) {
  const auto reason = [&](std::string_view what) {
    error = fmt::format("{} {}: {}", (data_folder / lock_name).string(), what, std::strerror(errno));
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat status{};
    const bool present = ::fstatat(folder, lock_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) {
      reason("can't be looked at");
      return {};
    }
    if (!present || usable_lock_file(status)) {
      // Not following a link, nor waiting on a pipe, should the name have changed since the look.
      UniqueFd lock(::openat(folder, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
      if (lock && ::fstat(lock.get(), &status) == 0 && usable_lock_file(status)) return lock;
      if (!lock && errno != ELOOP && errno != ENXIO && errno != EISDIR) {
        reason("can't be made");
        return {};
      }
    }
    if (::unlinkat(folder, lock_name, S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      reason("isn't a file of yours and can't be removed");
      return {};
    }
  }
  errno = EEXIST;
  reason("keeps changing");
  return {};
}

// The abstract socket address of `name`.
sockaddr_un socket_address(std::string_view name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // leading zero byte: abstract name
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// The socket name the holder wrote into the locked file; none while it hasn't yet.
std::optional<std::string> written_socket_name(int lock) {
  char text[64];
  const ssize_t size = ::pread(lock, text, sizeof text, 0);
  if (size <= 0) return std::nullopt;
  const std::string_view name(text, static_cast<std::size_t>(size));
  const bool well_formed = name.size() == socket_name_prefix.size() + 2 * socket_name_random_bytes &&
                           name.starts_with(socket_name_prefix) &&
                           name.substr(socket_name_prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!well_formed) return std::nullopt;
  return std::string(name);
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
      // Anyone who reads the socket's name in the system's list can connect: the knock is acted
      // on, and answered, for the same user only.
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

// Reads the whole answer of the instance at the other end of `client` until `deadline`.
Knock read_answer(int client, std::chrono::steady_clock::time_point deadline, std::string& answer) {
  std::string received;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{client, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Knock::timed_out;
    char buffer[4096];
    const ssize_t got = ready < 0 ? -1 : ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

// Connects to the abstract socket `name`, when a process of this user listens there. None otherwise:
// whoever else listens is never believed, and is asked about (the system's list says who made the
// socket) before a connection tells it anything. The connect doesn't wait: a listener whose queue
// is full (one that never accepts) gives none, and the caller tries again until its deadline.
UniqueFd connect_to_same_user(std::string_view name) {
  // A system that can't say who listens: the check once connected decides alone.
  const auto owner = abstract_listener_owner(name);
  if (owner && (!*owner || **owner != ::geteuid())) return {};
  socklen_t length = 0;
  const sockaddr_un address = socket_address(name, length);
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!client || ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      !same_user(client.get()))
    return {};
  return client;
}

// Connects to the instance that holds the claim (at the name in the locked file) and reads its
// whole answer until `deadline`.
Knock knock(int lock, std::chrono::steady_clock::time_point deadline, std::string& answer) {
  const auto name = written_socket_name(lock);
  if (!name) return Knock::unreachable;
  const UniqueFd client = connect_to_same_user(*name);
  if (!client) return Knock::unreachable;
  return read_answer(client.get(), deadline, answer);
}

// An earlier version of the program takes no lock: it claims the data folder by holding an abstract
// socket name made from the user's id and the folder, and answers there as the holder of the lock
// does. One of this user that still runs (across an upgrade) must be handed over to like any
// instance, or a start would run beside it on the same data. Another user's listener at that
// name (anyone can work it out and bind it first) is no instance: unreachable, as when none
// listens, and not even connected to, so that it learns nothing of the start.
Knock knock_earlier_version(const std::filesystem::path& data_folder, std::chrono::steady_clock::time_point deadline,
                            std::string& answer) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a, as that version made it
  for (unsigned char c : data_folder.string()) hash = (hash ^ c) * 1099511628211ULL;
  const std::string name = fmt::format("sonvella-{}-{:016x}", ::getuid(), hash);
  const UniqueFd client = connect_to_same_user(name);
  if (!client) return Knock::unreachable;
  return read_answer(client.get(), deadline, answer);
}

// Listens on a socket of a fresh name and writes the name into the locked file. -1 when that fails.
int listen_for_later_starts(int lock) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return -1;
  for (int attempt = 0;; ++attempt) {
    const std::string name = std::string(socket_name_prefix) + random_hex(socket_name_random_bytes);
    socklen_t length = 0;
    const sockaddr_un address = socket_address(name, length);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(listener.get(), 8) != 0 || ::ftruncate(lock, 0) != 0 ||
          ::pwrite(lock, name.data(), name.size(), 0) != static_cast<ssize_t>(name.size()))
        return -1;
      return listener.release();
    }
    if (errno != EADDRINUSE || attempt == 8) return -1;
  }
}

}  // namespace

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder, std::function<std::string()> on_second_start,
                                    std::chrono::milliseconds wait_for_end) {
  std::string error;
  const UniqueFd folder = open_private_folder(data_folder, error);
  UniqueFd lock;
  if (folder) lock = open_lock_file(folder.get(), data_folder, error);
  if (!lock) {
    // Rather than not at all.
    std::fprintf(stderr, "Sonvella can't make sure it runs only once: %s.\n", error.c_str());
    return {std::make_unique<SingleInstance>(), {}, false};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait_for_end;
  for (;;) {
    InstanceClaim claim;
    Knock knocked;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Unless an earlier version of the program runs on the folder: then hand over to it as to any.
      knocked = knock_earlier_version(data_folder, deadline, claim.handed_over);
      if (knocked == Knock::unreachable) {
        const int listener = listen_for_later_starts(lock.get());
        if (listener < 0) std::fprintf(stderr, "Sonvella can't answer later starts: %s.\n", std::strerror(errno));
        return {std::make_unique<ClaimedInstance>(std::move(lock), listener, std::move(on_second_start)), {}, false};
      }
    } else {
      // Another instance holds it: knock, and let the caller end with its answer.
      knocked = knock(lock.get(), deadline, claim.handed_over);
    }
    switch (knocked) {
      case Knock::answered:
        return claim;
      case Knock::timed_out:
        claim.still_ending = true;
        return claim;
      case Knock::unreachable:  // a holder starting, before it listens; one that couldn't or never accepts; another user's listener
      case Knock::unserved:     // a holder (or an earlier version) ending: once its process is gone the claim is free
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

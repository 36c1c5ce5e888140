// One instance per user and data folder, through an abstract Unix socket: binding it claims the
// instance (the kernel frees it when the process ends, so a crash leaves nothing stale behind);
// a later start connects to it instead, which asks the first instance to come forward and reads
// its answer.
#include "platform/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace sonvella::platform {
namespace {

// The first byte of every answer: a connection that ends without it was never served (the
// instance is ending), not answered with nothing to say.
constexpr char answer_mark = 'S';

sockaddr_un socket_address(const std::string& key, socklen_t& length) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a: stable across builds of the program
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ULL;
  const std::string name = fmt::format("sonvella-{}-{:016x}", getuid(), hash);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // leading zero byte: abstract name
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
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
  ClaimedInstance(int listener, std::function<std::string()> on_second_start)
      : listener_(listener), wake_(::eventfd(0, EFD_CLOEXEC)), on_second_start_(std::move(on_second_start)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The listening socket stays open until the process ends, unserved: a later start's connection
  // then waits in its queue and learns of the end when the kernel closes it.
  ~ClaimedInstance() override {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // Only a counter at its limit refuses, and that is readable already.
    }
    thread_.join();
    ::close(wake_);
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
      // Only the same user can reach an abstract socket of ours through its name, but any local
      // process could: check the peer's uid before acting on it, and before handing it anything.
      ucred credentials{};
      socklen_t size = sizeof credentials;
      const bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                             credentials.uid == getuid();
      if (same_user) {
        std::string answer(1, answer_mark);
        if (on_second_start_) answer += on_second_start_();
        send_all(peer, answer);
      }
      ::close(peer);
    }
  }

  int listener_;
  int wake_;  // an eventfd: readable once the claim ends
  std::function<std::string()> on_second_start_;
  std::thread thread_;
};

enum class Knock { answered, unserved, timed_out, unreachable };

// Connects to the instance that holds the name and reads its whole answer until `deadline`.
Knock knock(const sockaddr_un& address, socklen_t length, std::chrono::steady_clock::time_point deadline,
            std::string& answer) {
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return Knock::unreachable;
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(client);
    return Knock::unreachable;
  }
  std::string received;
  Knock outcome = Knock::unserved;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{client, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      outcome = Knock::timed_out;
      break;
    }
    char buffer[4096];
    const ssize_t got = ready < 0 ? -1 : ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // The end of the answer, or a connection the ending instance's exit reset.
    if (!received.empty() && received.front() == answer_mark) {
      answer = received.substr(1);
      outcome = Knock::answered;
    }
    break;
  }
  ::close(client);
  return outcome;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& key, std::function<std::string()> on_second_start,
                                    std::chrono::milliseconds wait_for_end) {
  socklen_t length = 0;
  const sockaddr_un address = socket_address(key, length);
  const auto deadline = std::chrono::steady_clock::now() + wait_for_end;
  // A name held but not served is the moment a holder's process ends; for longer, something else.
  int unreachable_left = 20;
  for (;;) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(listener, 8) == 0)
      return {std::make_unique<ClaimedInstance>(listener, std::move(on_second_start)), {}, false};
    if (listener >= 0) ::close(listener);
    // Someone holds it: knock, and let the caller end with its answer.
    InstanceClaim claim;
    switch (knock(address, length, deadline, claim.handed_over)) {
      case Knock::answered:
        return claim;
      case Knock::timed_out:
        claim.still_ending = true;
        return claim;
      case Knock::unreachable:
        if (--unreachable_left <= 0) return {std::make_unique<SingleInstance>(), {}, false};
        [[fallthrough]];
      case Knock::unserved:
        // The holder is ending (or just ended): once its process is gone the name is free.
        if (std::chrono::steady_clock::now() >= deadline) {
          // Neither bindable nor served in all that time: run without the guarantee rather than not at all.
          return {std::make_unique<SingleInstance>(), {}, false};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
}

}  // namespace sonvella::platform

// One instance per user and data folder, through an abstract Unix socket: binding it claims the
// instance (the kernel frees it when the process ends, so a crash leaves nothing stale behind);
// a later start connects to it instead, which asks the first instance to come forward.
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace sonvella::platform {
namespace {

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

class ClaimedInstance final : public SingleInstance {
 public:
  ClaimedInstance(int listener, std::function<void()> on_second_start)
      : listener_(listener), on_second_start_(std::move(on_second_start)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ClaimedInstance() override {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

 private:
  void serve() {
    while (!stopping_) {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) {
        if (stopping_ || errno == EINVAL) return;
        continue;
      }
      // Only the same user can reach an abstract socket of ours through its name, but any local
      // process could: check the peer's uid before acting on it.
      ucred credentials{};
      socklen_t size = sizeof credentials;
      const bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                             credentials.uid == getuid();
      close(peer);
      if (same_user && on_second_start_) on_second_start_();
    }
  }

  int listener_;
  std::function<void()> on_second_start_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> claim_single_instance(const std::string& key,
                                                      std::function<void()> on_second_start) {
  socklen_t length = 0;
  const sockaddr_un address = socket_address(key, length);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      listen(listener, 8) == 0) {
    return std::make_unique<ClaimedInstance>(listener, std::move(on_second_start));
  }
  if (listener >= 0) close(listener);
  // Someone holds it: knock, and let the caller end.
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client >= 0) {
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      close(client);
      // Neither bindable nor reachable: run without the guarantee rather than not at all.
      return std::make_unique<SingleInstance>();
    }
    close(client);
  }
  return nullptr;
}

}  // namespace sonvella::platform

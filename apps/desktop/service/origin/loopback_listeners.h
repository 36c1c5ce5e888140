// The origin's listening sockets: one port on both loopback addresses, 127.0.0.1 and ::1. Browsers
// try ::1 first for a *.localhost name, so a port held on one address only would leave the other
// to whoever takes it first (another user of the computer), and with it the page's first address.
// A machine without ::1 at all has it for no one; there the port is held on 127.0.0.1 alone.
#pragma once
#include <expected>
#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace sonvella {

enum class ListenFailure { port_taken, other };

// Thread safety: `accept_until_stopped` runs on one thread; `stop` may be called from any other.
class LoopbackListeners {
 public:
  // Binds `port` on both loopback addresses (0: a port free on both), listening with the system's
  // longest queue. Fails with `port_taken` when either address has it already.
  static std::expected<LoopbackListeners, ListenFailure> bind(unsigned port);
  LoopbackListeners(LoopbackListeners&&) = default;
  LoopbackListeners& operator=(LoopbackListeners&&) = default;

  unsigned port() const { return port_; }
  bool on_ipv6() const { return static_cast<bool>(ipv6_); }
  int socket() const { return ipv4_.get(); }  // one of the listening sockets

  // Hands each accepted connection (its socket, which the callee then owns) to `on_connection`
  // until `stop` is called.
  void accept_until_stopped(const std::function<void(int socket)>& on_connection);
  // Ends `accept_until_stopped` (now, or as soon as it starts) and closes nothing yet.
  void stop();

 private:
  LoopbackListeners(platform::UniqueFd ipv4, platform::UniqueFd ipv6, unsigned port);

  platform::UniqueFd ipv4_, ipv6_;
  platform::UniqueFd wake_;  // an eventfd, readable once stopped
  unsigned port_ = 0;
};

}  // namespace sonvella

#include "apps/desktop/service/origin/loopback_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace sonvella {
namespace {

// A listening socket on `family`'s loopback address at `port`; the system's error number otherwise.
std::expected<platform::UniqueFd, int> listen_on_loopback(int family, unsigned port) {
  platform::UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(errno);
  const int yes = 1;
  // A program started again binds the port its last run's connections linger on. (Not
  // SO_REUSEPORT: the system would then split the page's connections with a second program.)
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // An answer goes out as two writes (head, then body): with Nagle's algorithm the body waited for
  // the client's delayed acknowledgement of the head, some 40 ms on every call. Connections
  // accepted from this socket inherit the setting.
  (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  int bound = -1;
  if (family == AF_INET6) {
    // ::1 only, never 127.0.0.1 through a mapped address: that one has a socket of its own.
    (void)::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // The longest queue the system allows: a burst of new connections (a page's first calls, clients
  // reconnecting) overflowed a short one, and the clients sent their dropped openings again only
  // after one, three, seven seconds.
  if (bound != 0 || ::listen(socket.get(), SOMAXCONN) != 0) return std::unexpected(errno);
  return socket;
}

unsigned bound_port(int socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// The system has no IPv6 loopback at all (no IPv6, or IPv6 turned off): no one can listen there.
bool no_ipv6_loopback(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

}  // namespace

LoopbackListeners::LoopbackListeners(platform::UniqueFd ipv4, platform::UniqueFd ipv6, unsigned port)
    : ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), port_(port) {}

std::expected<LoopbackListeners, ListenFailure> LoopbackListeners::bind(unsigned port) {
  // Any port: the one 127.0.0.1 gets may be held on ::1, and then another is drawn.
  for (int attempts = port == 0 ? 50 : 1; attempts > 0; --attempts) {
    auto ipv4 = listen_on_loopback(AF_INET, port);
    if (!ipv4) return std::unexpected(ipv4.error() == EADDRINUSE ? ListenFailure::port_taken : ListenFailure::other);
    const unsigned bound = bound_port(ipv4->get());
    if (bound == 0) return std::unexpected(ListenFailure::other);
    auto ipv6 = listen_on_loopback(AF_INET6, bound);
    if (ipv6) return LoopbackListeners(std::move(*ipv4), std::move(*ipv6), bound);
    if (no_ipv6_loopback(ipv6.error())) return LoopbackListeners(std::move(*ipv4), {}, bound);
    if (ipv6.error() != EADDRINUSE) return std::unexpected(ListenFailure::other);
  }
  return std::unexpected(ListenFailure::port_taken);
}

void LoopbackListeners::accept_until_stopped(const std::function<void(int socket)>& on_connection) {
  for (;;) {
    pollfd watched[3] = {{wake_.get(), POLLIN, 0}, {ipv4_.get(), POLLIN, 0}, {ipv6_.get(), POLLIN, 0}};
    const nfds_t count = ipv6_ ? 3 : 2;
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) return;
    for (nfds_t i = 1; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      const int connection = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        on_connection(connection);
      } else if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors for a moment: the connection waits in the queue meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

void LoopbackListeners::stop() {
  const std::uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // Only a counter at its limit refuses, and that is readable already.
  }
}

}  // namespace sonvella

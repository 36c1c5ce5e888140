// Loopback peers for HTTP tests: a small HTTP server on 127.0.0.1 and a forward proxy that
// tunnels CONNECT and logs every request line it is sent.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace sonvella::test {

// A cpp-httplib server on a free loopback port, serving from its own thread until destroyed.
class LoopbackServer {
 public:
  // Public so that a test can register its handlers on it before calling start().
  httplib::Server server;
  // Binding here, ahead of the serving thread, makes port() and url() usable before start().
  LoopbackServer() { port_ = server.bind_to_any_port("127.0.0.1"); }
  // listen_after_bind() blocks until the server stops, hence the thread. Waiting for is_running()
  // means that the destructor's stop() meets a loop that is already running.
  void start() {
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // stop() makes the blocked listen call return, so the join can finish. The thread isn't joinable
  // when start() was never called.
  ~LoopbackServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_ = 0;
  std::thread thread_;
};

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname() reads
// it back into port. The caller owns the returned descriptor.
inline int listen_loopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A forward proxy on loopback: CONNECT opens a tunnel to the named loopback port; a request in
// absolute form is answered by the proxy itself with "via proxy". Every first line is logged.
class LoopbackProxy {
 public:
  LoopbackProxy() {
    listener_ = listen_loopback(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown wakes the blocked accept(), and joining the accept thread before
  // walking tunnels_ means nothing is still appending to it. The listener is closed only after
  // that join, so accept() never sees a reused descriptor number.
  ~LoopbackProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (auto& tunnel : tunnels_) tunnel.join();
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { handle(client); });
    }
  }

  // Reads one byte at a time to stop exactly after the blank line: whatever the client sends next
  // stays in the socket for relay(). The line is logged before the answer goes out, so a client
  // that has its answer finds its request in requests().
  void handle(int client) {
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &byte, 1) == 1) head += byte;
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    if (line.starts_with("CONNECT ")) {
      const auto colon = line.find(':', 8);
      const int target = connect_loopback(std::atoi(line.c_str() + colon + 1));
      const std::string answer = target >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
      ::write(client, answer.data(), answer.size());
      if (target >= 0) relay(client, target);
    } else {
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
      ::write(client, answer.data(), answer.size());
    }
    ::close(client);
  }

  // Copies bytes both ways until either side ends, a write falls short or 5 seconds pass in
  // silence. It closes b; handle() closes a.
  static void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (::poll(fds, 2, 5000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // A hang-up is read as well, since the read returning 0 is what ends the tunnel.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<size_t>(got)) != got) {
          ::close(b);
          return;
        }
      }
    }
    ::close(b);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> tunnels_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace sonvella::test

/*
 * Buffers a socket's incoming bytes in one block and hands them out from there, so that request
 * heads, bodies and requests sent ahead are all read in order from the same place. The span from
 * `begin_` to `end_` holds what was received and not yet read; each reading method empties it
 * before turning to the socket. Incoming bytes pass through `receive` and outgoing ones through
 * `send_some`: both try the socket first and fall back on `wait`, which applies the timeout and
 * watches the stop flag. For each request, `wait_for_request` comes first, then
 * `set_aside_long_header_lines` before anything has read the head, and a `gather_writes` must be
 * closed by `flush`, or held bytes stay unsent.
 */
#include "apps/desktop/service/origin/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/text.h"

namespace sonvella {
namespace {

// Also the largest head that `set_aside_long_header_lines` can work on, and the size from which
// `read` bypasses the buffer.
constexpr std::size_t buffer_size = std::size_t{256} << 10;
// Writes held while gathering: an answer's head and a small body.
constexpr std::size_t gather_limit = std::size_t{16} << 10;
// How often a connection waiting for its next request checks whether the server is stopping.
constexpr std::chrono::milliseconds stop_check{20};
// How often a read or write waiting on a slow peer looks whether the server stops.
constexpr std::chrono::milliseconds stop_check_while_waiting{100};

// For any other address family `ip` becomes empty and `port` keeps the value it had.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// Headers whose overlong lines must still reach the library: it reads them itself.
bool library_reads(std::string_view lower_name) {
  // All in lower case, as the caller lowers the name before asking.
  static constexpr std::string_view read[] = {"content-length", "transfer-encoding", "connection", "expect",
                                               "host", "range", "content-type"};
  return std::find(std::begin(read), std::end(read), lower_name) != std::end(read);
}

}  // namespace

// A lookup that fails leaves its address empty and its port at -1.
ConnectionStream::ConnectionStream(int socket, std::chrono::microseconds read_timeout,
                                   std::chrono::microseconds write_timeout, const std::atomic<bool>* stopping)
    : socket_(socket), read_timeout_(read_timeout), write_timeout_(write_timeout), stopping_(stopping),
      buffer_(buffer_size) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, remote_ip_, remote_port_);
  address = {};
  // The call above overwrote `length` with the size of the peer's address, so it is set to the
  // full room again.
  length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    address_of(address, local_ip_, local_port_);
}

bool ConnectionStream::wait_for_request(std::chrono::milliseconds timeout, const std::function<bool()>& stopping) {
  // A request sent ahead may already lie in the buffer, where poll can't see it.
  if (begin_ < end_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopping()) return false;
    pollfd watched{socket_, POLLIN, 0};
    // The deadline is looked at only after a poll, so the wait can overrun by up to one slice: 50
    // ms ends after the third poll, at about 60 ms.
    const int ready = ::poll(&watched, 1, static_cast<int>(stop_check.count()));
    // The peer's close is readable too; reading the request then finds it.
    if (ready > 0) return (watched.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void ConnectionStream::set_aside_long_header_lines() {
  long_headers_.clear();
  constexpr std::string_view blank_line = "\r\n\r\n";
  std::size_t head_end;
  for (;;) {
    // Searched from the head's start each time, so a blank line split between two receives is
    // still found.
    head_end = std::string_view(buffer_.data() + begin_, end_ - begin_).find(blank_line);
    if (head_end != std::string_view::npos) break;
    // No room at the end: the unread bytes move to the front. If they already start there, the
    // head fills the whole buffer and is left as it is.
    if (end_ == buffer_.size()) {
      if (begin_ == 0) return;
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const ssize_t received = receive(buffer_.data() + end_, buffer_.size() - end_);
    if (received <= 0) return;
    end_ += static_cast<std::size_t>(received);
  }
  // With "GET / HTTP/1.1", one line "A: b" and the blank line from `begin_` 0, the match is at 20
  // and `head_end` becomes 22; the blank line's own CRLF stays outside the head.
  head_end += begin_ + 2;  // past the last header line's CRLF

  // Kept lines move down over the ones taken out; the bytes after the head follow them.
  const std::size_t first_header = std::string_view(buffer_.data() + begin_, head_end - begin_).find("\r\n") + begin_ + 2;
  std::size_t kept_end = first_header;
  for (std::size_t line = first_header; line < head_end;) {
    const std::size_t next = std::string_view(buffer_.data(), head_end).find("\r\n", line) + 2;
    const std::string_view text(buffer_.data() + line, next - 2 - line);
    const std::size_t colon = text.find(':');
    // The length counts the CRLF: 4094 bytes of text stay, 4095 are lifted. A line without a colon
    // or a name stays for the library to judge.
    const bool lifted = next - line > long_header_line && colon != std::string_view::npos && colon > 0 &&
                        !library_reads(ascii_lower(text.substr(0, colon)));
    if (lifted) {
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Copied, because the kept lines that follow are moved over these bytes.
      long_headers_.emplace_back(std::string(text.substr(0, colon)), std::string(value));
    } else {
      if (kept_end != line) std::memmove(buffer_.data() + kept_end, buffer_.data() + line, next - line);
      kept_end += next - line;
    }
    line = next;
  }
  if (kept_end != head_end) {
    // Moves the blank line and whatever was received after it, so that the head ends properly and
    // the body follows it directly.
    std::memmove(buffer_.data() + kept_end, buffer_.data() + head_end, end_ - head_end);
    end_ -= head_end - kept_end;
  }
}

std::vector<std::pair<std::string, std::string>> ConnectionStream::take_long_headers() {
  return std::move(long_headers_);
}

// On false, the bytes taken so far are gone from the stream. The socket is never asked for more
// than is missing, so a following request's bytes stay there.
bool ConnectionStream::read_exactly(char* into, std::size_t size) {
  const std::size_t buffered = std::min(size, end_ - begin_);
  std::memcpy(into, buffer_.data() + begin_, buffered);
  begin_ += buffered;
  for (std::size_t filled = buffered; filled < size;) {
    const ssize_t received = receive(into + filled, size - filled);
    if (received <= 0) return false;
    filled += static_cast<std::size_t>(received);
  }
  return true;
}

bool ConnectionStream::discard(std::size_t size) {
  const std::size_t buffered = std::min(size, end_ - begin_);
  begin_ += buffered;
  if (buffered == size) return true;
  // The buffer is empty now: it takes the rest, a buffer's worth at a time.
  begin_ = end_ = 0;
  for (std::size_t left = size - buffered; left > 0;) {
    const ssize_t received = receive(buffer_.data(), std::min(left, buffer_.size()));
    if (received <= 0) return false;
    left -= static_cast<std::size_t>(received);
  }
  return true;
}

std::vector<std::uint8_t> ConnectionStream::take_body_buffer() { return std::move(body_buffer_); }

void ConnectionStream::keep_body_buffer(std::vector<std::uint8_t> buffer) {
  // Capacity counts, not size: a small body in a vector that once grew large would hold on to all
  // that memory.
  if (buffer.capacity() <= kept_body_limit) body_buffer_ = std::move(buffer);
}

void ConnectionStream::gather_writes() { gathering_ = true; }

// Gathering ends and the held bytes are dropped even when sending fails. With nothing held it
// succeeds without a system call.
bool ConnectionStream::flush() {
  gathering_ = false;
  const bool sent = send_all(held_.data(), held_.size());
  held_.clear();
  return sent;
}

bool ConnectionStream::is_readable() const { return begin_ < end_ || wait(POLLIN, read_timeout_); }

bool ConnectionStream::is_writable() const { return wait(POLLOUT, write_timeout_); }

ssize_t ConnectionStream::read(char* into, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    // A read as large as the buffer gains nothing from it.
    if (size >= buffer_.size()) return receive(into, size);
    // At the close or on failure the span is still empty, so a later read asks the socket again.
    const ssize_t received = receive(buffer_.data(), buffer_.size());
    if (received <= 0) return received;
    begin_ = 0;
    end_ = static_cast<std::size_t>(received);
  }
  const std::size_t count = std::min(size, end_ - begin_);
  std::memcpy(into, buffer_.data() + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

// The timeout starts afresh at each wait, so it limits the peer's silence and not the length of a
// whole body.
ssize_t ConnectionStream::receive(char* into, std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(socket_, into, size, MSG_DONTWAIT);
    if (received >= 0) return received;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait(POLLIN, read_timeout_)) return -1;
  }
}

ssize_t ConnectionStream::write(const char* bytes, std::size_t size) {
  if (size == 0) return 0;
  if (gathering_) {
    // A 300-byte head is held; a 20 KiB body after it exceeds the 16 KiB, so the head is sent
    // whole first and the body then goes straight out, perhaps in part. Gathering stays on for
    // later writes.
    if (held_.size() + size <= gather_limit) {
      held_.append(bytes, size);
      // Reported as written though still held: a failure to send shows at a later write or at
      // `flush`.
      return static_cast<ssize_t>(size);
    }
    if (!send_all(held_.data(), held_.size())) return -1;
    held_.clear();
  }
  return send_some(bytes, size);
}

ssize_t ConnectionStream::send_some(const char* bytes, std::size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t sent = ::send(socket_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return sent;
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    if (!wait(POLLOUT, write_timeout_)) return -1;
  }
}

bool ConnectionStream::send_all(const char* bytes, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t written = send_some(bytes + sent, size - sent);
    if (written < 0) return false;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

bool ConnectionStream::wait(short events, std::chrono::microseconds timeout) const {
  pollfd watched{socket_, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopping_ && stopping_->load(std::memory_order_relaxed)) return false;
    // Rounded up, so that a remainder under a millisecond isn't taken for a timeout, and never
    // below zero, as poll waits without limit on a negative value.
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                                 deadline - std::chrono::steady_clock::now()));
    // In slices while a stop can come, so that it is seen soon.
    const auto slice = stopping_ ? std::min(left, stop_check_while_waiting) : left;
    const int ready = ::poll(&watched, 1, static_cast<int>(slice.count()));
    if (ready > 0) return true;
    // Nothing came within the slice: only when it covered all the time left is this the timeout.
    // 250 ms run as 100, 100 and about 50, and the last one ends the wait.
    if (ready < 0) {
      if (errno != EINTR) return false;
    } else if (slice == left) {
      return false;
    }
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

}  // namespace sonvella

// One connection of the local origin as httplib reads and writes it, kept for the connection's whole
// life. The library's own stream receives at most 4 KiB per call and polls before each: a 1 MiB
// card chunk cost some 500 system calls and as many acknowledgements. This one receives into a
// larger buffer and polls only when the socket has nothing yet, keeps the buffer of the last raw
// body warm for the next, and can send a whole answer's head and body in one write.
// Thread safety: one request thread at a time (the one serving the connection).
#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sonvella {

class ConnectionStream final : public httplib::Stream {
 public:
  // Does not own the socket. Once `stopping` (when given) reads true, every read or write that
  // would wait fails within a tenth of a second: a stopping server doesn't wait for slow peers.
  ConnectionStream(int socket, std::chrono::microseconds read_timeout, std::chrono::microseconds write_timeout,
                   const std::atomic<bool>* stopping = nullptr);

  // Waits for the next request: true once the connection is readable (the peer's close included,
  // which reading the request then finds); false at the timeout, on failure, or once `stopping`
  // answers true (asked every few milliseconds).
  bool wait_for_request(std::chrono::milliseconds timeout, const std::function<bool()>& stopping);

  // Readies the next request's head for httplib, whose compiled build refuses any header line over
  // 8 KiB, shorter than a tus upload's metadata may be: receives until the head is whole (within
  // the buffer), then takes each header line longer than `long_header_line` out of it and keeps it
  // for `take_long_headers`. Lines the library acts on itself (the body's framing, the connection,
  // Host, Range) stay, so that an overlong one is still refused. A head that doesn't fit the
  // buffer, or a connection that fails or times out meanwhile, is left to the library as it is.
  void set_aside_long_header_lines();
  // The header lines the last `set_aside_long_header_lines` took out, as names and values.
  std::vector<std::pair<std::string, std::string>> take_long_headers();
  static constexpr std::size_t long_header_line = 4096;

  // Fills `into` whole: what the buffer holds, then the rest straight from the socket, with no copy
  // between. False at the peer's close, on failure or past the read timeout.
  bool read_exactly(char* into, std::size_t size);

  // Reads and drops `size` bytes (a body no handler reads): false at the peer's close, on failure
  // or past the read timeout.
  bool discard(std::size_t size);

  // The buffer that this connection's last raw body was received into (empty at first), and its
  // return once the body is used: its pages stay mapped, and a body of the same size needs no
  // clearing. One kept above `kept_body_limit` bytes is let go.
  std::vector<std::uint8_t> take_body_buffer();
  void keep_body_buffer(std::vector<std::uint8_t> buffer);
  static constexpr std::size_t kept_body_limit = std::size_t{4} << 20;

  // Marks the connection as unusable for a next request (a body left half read): it closes after
  // the answer under way.
  void fall_out_of_step() { out_of_step_ = true; }
  bool out_of_step() const { return out_of_step_; }

  // Small writes are held from now on and go out together at `flush`, so that an answer made whole
  // before it is sent (head and body) leaves in one packet rather than two, each of which the peer
  // would wake for. A write that doesn't fit sends what is held first. Only for answers that need
  // nothing from the peer before their end (not for a stream of events).
  void gather_writes();
  // Sends what is held and ends the gathering: false if that failed.
  bool flush();

  bool is_readable() const override;
  bool is_writable() const override;
  // Some bytes (at most `size`); 0 at the peer's close, -1 on failure or past the read timeout.
  ssize_t read(char* into, std::size_t size) override;
  // Some bytes (at least one); -1 on failure or past the write timeout.
  ssize_t write(const char* bytes, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

 private:
  ssize_t receive(char* into, std::size_t size);
  // poll(2) for `events` within the timeout: true when ready (or in error, which the next call reports).
  bool wait(short events, std::chrono::microseconds timeout) const;

  int socket_;
  std::chrono::microseconds read_timeout_, write_timeout_;
  const std::atomic<bool>* stopping_;
  // Some bytes (at least one), as `write` without gathering; and all of them: false on failure or
  // past the write timeout.
  ssize_t send_some(const char* bytes, std::size_t size);
  bool send_all(const char* bytes, std::size_t size);

  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the received bytes not yet read
  std::vector<std::uint8_t> body_buffer_;
  std::vector<std::pair<std::string, std::string>> long_headers_;
  bool gathering_ = false;
  bool out_of_step_ = false;
  std::string held_;  // written while gathering, not sent yet
  // Asked by httplib for every request: looked up once for the connection.
  std::string remote_ip_, local_ip_;
  int remote_port_ = -1, local_port_ = -1;
};

}  // namespace sonvella

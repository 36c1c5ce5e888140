// The program's HTTP client (libcurl): one identity (User-Agent), fixed time limits, redirects
// followed only when asked (http and https, credentials kept to the first server), an optional
// limit on the answer's size, every status an answer, the system's certificate store, proxies from
// the environment, and a connection pool shared by every thread. `shared_http_agent` is the one
// that calls the service.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/thread_stop.h"

namespace sonvella {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent as is for methods other than GET and HEAD
  // When set, the body is read from here instead of `body`: fill the buffer, answer the number of
  // bytes written, 0 at the end. Runs on the calling thread. An end before `body_size` fails the
  // request at once.
  std::function<std::size_t(char* buffer, std::size_t size)> body_source;
  std::optional<std::uint64_t> body_size;  // with body_source: the length; none sends it chunked
  // When set, asked about once a second while the call runs: true stops it ("The transfer was stopped").
  std::function<bool()> cancelled;
  // When set, replace the agent's own `max_redirects` / `max_body_bytes` for this request.
  std::optional<int> max_redirects;
  std::optional<std::uint64_t> max_body_bytes;
};

struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;  // names as the server wrote them, in order
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;
};

// Fixed when an agent is built.
struct HttpAgentConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{900'000};  // the whole call, body included
  std::optional<std::string> proxy;                 // none: straight to the server
  std::string no_proxy;                             // hosts reached directly, as NO_PROXY lists them
  // 0: a redirect comes back as the answer. N > 0: up to N redirects are followed to http or https
  // addresses only, more is a failed request; `Authorization` and `Cookie` headers go to the first
  // scheme, host and port only.
  int max_redirects = 0;
  // When set, an answer whose body passes this many bytes fails with "The answer is too large"
  // as soon as it does (the rest is not read).
  std::optional<std::uint64_t> max_body_bytes;
  // Waiting this long with no byte coming or going fails the call with `stalled_text`: a server
  // that stops answering in the middle is given up long before the whole-call limit. In pull
  // reads (`open`) a paused transfer, whose reader isn't asking, doesn't count.
  std::chrono::milliseconds idle_timeout{45'000};
};

// The rest of an answer's body, read as the caller asks for it: between reads the transfer is
// paused (at most 1 MiB waits in memory). Dropping it closes the connection. One thread at a time.
class HttpBodyReader {
 public:
  struct Impl;
  explicit HttpBodyReader(std::unique_ptr<Impl> impl);
  ~HttpBodyReader();
  HttpBodyReader(const HttpBodyReader&) = delete;
  HttpBodyReader& operator=(const HttpBodyReader&) = delete;
  // Up to `size` bytes (blocking until at least one is there), 0 at the end of the body. Failure:
  // the transport failure in libcurl's words, or `stalled_text` past the idle limit; every later
  // read fails the same way.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);
  // The same, but while no byte comes it looks at `stopped` at least every 200 ms, and answers
  // "Stopped" once it reads true: a service that stalls in the middle of a body never holds a
  // stop up until the idle limit.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size, const std::function<bool()>& stopped);

 private:
  std::unique_ptr<Impl> impl_;
};

// An answer whose body is still to be read.
struct HttpPullAnswer : HttpResponseHead {
  std::unique_ptr<HttpBodyReader> body;
};

// The failure of a call that went `idle` without a byte: "The server stopped answering (nothing
// came for 45 seconds)".
std::string stalled_text(std::chrono::milliseconds idle);

// "SonvellaDesktop/{version} ( {maker's site} )".
std::string http_user_agent();

// The program's configuration with the proxy from `environment` (by default the process's): the
// first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set and
// not empty, for every request whatever its scheme; NO_PROXY or no_proxy for the exceptions; and
// SONVELLA_HTTP_IDLE_MS, a positive number of milliseconds, in place of the idle limit (tests).
HttpAgentConfig http_agent_config(const std::function<const char*(const char*)>& environment = nullptr);

// A transfer started on a thread with a stop (StopOnThread) also ends once that stop is asked, as a
// request's `cancelled` ends it, and so does a reader it opened, whichever thread reads it later: a
// server whose request threads call out ends those calls when it stops, whatever handler made them.

// Thread-safe: any number of threads may send at once; idle connections are shared between them.
class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentConfig config);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  const HttpAgentConfig& config() const { return config_; }

  // Sends the request and streams the answer: `on_head` once when the final status and headers
  // are in (after any redirects followed), then `on_data` for each piece of the body. Either
  // returning false stops the transfer (the answer is then the failure "The transfer was
  // stopped"). Statuses 300 to 599 are answers like any other. Failure: a transport failure
  // (name, connection, certificate, time-out, broken answer, too many redirects) in libcurl's
  // words, `stalled_text` past the idle limit, or "The answer is too large" past the body limit.
  // A reused connection that closes before any answer is tried again on a fresh one only for
  // idempotent methods (GET, HEAD, PUT, DELETE, OPTIONS); a POST or PATCH then fails with "The
  // connection closed before the server answered", since the server may have acted on it.
  std::expected<HttpResponseHead, std::string> send(const HttpRequest& request,
                                                    const std::function<bool(const HttpResponseHead&)>& on_head,
                                                    const std::function<bool(std::string_view)>& on_data);
  // As send, with the whole body gathered in memory.
  std::expected<HttpResponse, std::string> fetch(const HttpRequest& request);
  // Sends the request and answers once the final status and headers are in; the body is read from
  // the answer's reader. The request's `cancelled` is asked as by send, also while the reader
  // waits for the body. Failures as for send, or the idle
  // limit's, when they come before the head; a body cut short once the head is in fails in the
  // reader, after the bytes that came. The reader may outlive the agent.
  std::expected<HttpPullAnswer, std::string> open(const HttpRequest& request);

  struct Easy;

 private:
  struct Pool;
  // `idle_limit`: fail the call after that long without a byte either way (calls; pull reads watch
  // their own).
  std::unique_ptr<Easy> prepare(HttpRequest request, std::function<bool(const HttpResponseHead&)> on_head,
                                std::function<bool(std::string_view)> on_data,
                                std::optional<std::chrono::milliseconds> idle_limit = std::nullopt) const;
  HttpAgentConfig config_;
  std::shared_ptr<Pool> pool_;
};

// The process-wide agent with the program's configuration, built on first use (callers that ask
// at the same time all get the same one) and kept until the process ends.
HttpAgent& shared_http_agent();

}  // namespace sonvella

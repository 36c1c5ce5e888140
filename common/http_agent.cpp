#include "common/http_agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "common/version.h"

namespace sonvella {
// Types that HttpAgent::Easy holds: named, not anonymous, since Easy is declared in the header
// and a member of an internal type would give it internal linkage.
namespace http_transfer {

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
  const HttpRequest* request;
  const std::function<bool(const HttpResponseHead&)>* on_head;
  const std::function<bool(std::string_view)>* on_data;
  bool following_redirects = false;
  std::optional<std::uint64_t> max_body_bytes;
  HttpResponseHead head;
  std::uint64_t body_bytes = 0;
  std::uint64_t body_sent = 0;  // of a streamed request body
  bool head_done = false;
  // Whether a request was put on a connection, and whether a status line came back since.
  bool request_sent = false;
  bool answered = false;
  bool resend_refused = false;
  bool stopped = false;
  bool too_large = false;
  // Pull reads: the body waits here for the reader; past `pull_high_water` bytes the transfer pauses.
  std::string* pull_buffer = nullptr;
  std::size_t pull_high_water = 0;
  std::chrono::steady_clock::time_point last_byte{};
  // Calls (not pull reads): bytes gone either way so far, and whether the idle limit ended the call.
  std::optional<std::chrono::milliseconds> idle_limit;
  curl_off_t bytes_moved = 0;
  bool stalled = false;
  // The stop of the thread that started the transfer, if it had one (StopOnThread).
  std::shared_ptr<const std::atomic<bool>> thread_stop;
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace http_transfer
using http_transfer::Transfer;
using http_transfer::EasyDeleter;
using http_transfer::ListDeleter;

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals_ascii(key, name)) return true;
  return false;
}

// The answers libcurl follows when asked to: a 3xx other than 304 that names a Location.
bool is_followed_redirect(const HttpResponseHead& head) {
  return head.status >= 300 && head.status < 400 && head.status != 304 && head.header("Location");
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_byte = std::chrono::steady_clock::now();
  const std::string_view line = trim_line(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) is replaced by the next one.
    transfer.head = {};
    transfer.answered = true;
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos) transfer.head.status = std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    return length;
  }
  if (line.empty()) {
    if (transfer.head.status >= 200 && !transfer.head_done) {
      // A redirect being followed is not the answer: the next status line starts the next one.
      if (transfer.following_redirects && is_followed_redirect(transfer.head)) return length;
      transfer.head_done = true;
      if (*transfer.on_head && !(*transfer.on_head)(transfer.head)) {
        transfer.stopped = true;
        return 0;
      }
    }
    return length;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos)
    transfer.head.headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                       std::string(trim_line(line.substr(colon + 1))));
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_byte = std::chrono::steady_clock::now();
  if (transfer.pull_buffer && transfer.pull_buffer->size() >= transfer.pull_high_water) return CURL_WRITEFUNC_PAUSE;
  transfer.body_bytes += length;
  if (transfer.max_body_bytes && transfer.body_bytes > *transfer.max_body_bytes) {
    transfer.too_large = true;
    return 0;
  }
  if (transfer.pull_buffer) {
    transfer.pull_buffer->append(data, length);
    return length;
  }
  if (*transfer.on_data && !(*transfer.on_data)(std::string_view(data, length))) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

std::size_t on_body_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t given = transfer.request->body_source(buffer, size * count);
  transfer.body_sent += given;
  // A body that ends before its announced length would leave the server waiting for the rest.
  if (given == 0 && transfer.request->body_size && transfer.body_sent < *transfer.request->body_size)
    return CURL_READFUNC_ABORT;
  return given;
}

// Methods a server must treat the same however often they arrive; the others (POST, PATCH) may have
// acted on what reached it before the connection closed.
bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// Called before each request goes out on a connection. libcurl sends a request again on a fresh
// connection when a reused one closes before any answer; for a POST or PATCH that the server may
// already have taken (a tus chunk whose offset then no longer matches), that resend is refused and
// the caller decides, e.g. by asking the server where things stand. A redirect or other answer in
// between is the server's own ask and goes ahead.
int on_before_request(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request_sent && !transfer.answered && !is_idempotent(transfer.request->method)) {
    transfer.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.request_sent = true;
  transfer.answered = false;
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  if ((transfer.thread_stop && transfer.thread_stop->load(std::memory_order_relaxed)) ||
      (transfer.request->cancelled && transfer.request->cancelled())) {
    transfer.stopped = true;
    return 1;
  }
  if (transfer.idle_limit) {
    // libcurl calls this about once a second even while nothing moves.
    const auto now = std::chrono::steady_clock::now();
    if (received + sent != transfer.bytes_moved) {
      transfer.bytes_moved = received + sent;
      transfer.last_byte = now;
    } else if (now - transfer.last_byte >= *transfer.idle_limit) {
      transfer.stalled = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// The connection pool, name cache and TLS sessions shared by every transfer of one agent.
struct HttpAgent::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Pool*>(user)->locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Pool*>(user)->locks[data].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() { curl_share_cleanup(share); }
};

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals_ascii(key, name)) return value;
  return std::nullopt;
}

std::string stalled_text(std::chrono::milliseconds idle) {
  return fmt::format("The server stopped answering (nothing came for {:g} seconds)", static_cast<double>(idle.count()) / 1000);
}

std::string http_user_agent() { return fmt::format("SonvellaDesktop/{} ( {} )", app_version, maker_site_url); }

HttpAgentConfig http_agent_config(const std::function<const char*(const char*)>& environment) {
  const auto lookup = [&environment](const char* name) -> const char* {
    const char* value = environment ? environment(name) : std::getenv(name);
    return value && *value ? value : nullptr;
  };
  HttpAgentConfig config;
  config.user_agent = http_user_agent();
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (const char* value = lookup(name)) {
      config.proxy = value;
      break;
    }
  }
  if (const char* value = lookup("NO_PROXY")) config.no_proxy = value;
  else if (const char* lower = lookup("no_proxy")) config.no_proxy = lower;
  if (const char* text = lookup("SONVELLA_HTTP_IDLE_MS")) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end == '\0' && value > 0) config.idle_timeout = std::chrono::milliseconds(value);
  }
  return config;
}

HttpAgent::HttpAgent(HttpAgentConfig config) : config_(std::move(config)) {
  init_curl_once();
  pool_ = std::make_shared<Pool>();
}

HttpAgent::~HttpAgent() = default;

// One transfer's libcurl handle with everything it points to; not movable, since libcurl keeps
// the addresses of the error buffer and the transfer state.
struct HttpAgent::Easy {
  std::shared_ptr<Pool> pool;  // outlives the handle that uses its share
  HttpRequest request;         // the header list and a POST body point into it
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  Transfer transfer{&request, &on_head, &on_data};
  char error_text[CURL_ERROR_SIZE] = {};

  // The failure of a finished transfer, or none.
  std::optional<std::string> failure(CURLcode code) const {
    if (transfer.too_large) return "The answer is too large";
    if (transfer.resend_refused) return "The connection closed before the server answered";
    if (transfer.stopped) return "The transfer was stopped";
    if (transfer.stalled) return stalled_text(*transfer.idle_limit);
    if (code != CURLE_OK) return std::string(*error_text ? error_text : curl_easy_strerror(code));
    return std::nullopt;
  }
};

std::unique_ptr<HttpAgent::Easy> HttpAgent::prepare(HttpRequest request_copy,
                                                   std::function<bool(const HttpResponseHead&)> on_head,
                                                   std::function<bool(std::string_view)> on_data,
                                                   std::optional<std::chrono::milliseconds> idle_limit) const {
  auto prepared = std::make_unique<Easy>();
  prepared->pool = pool_;
  prepared->request = std::move(request_copy);
  prepared->on_head = std::move(on_head);
  prepared->on_data = std::move(on_data);
  prepared->easy.reset(curl_easy_init());
  if (!prepared->easy) return nullptr;
  const HttpRequest& request = prepared->request;
  CURL* handle = prepared->easy.get();
  Transfer& transfer = prepared->transfer;
  char* error_text = prepared->error_text;
  const int max_redirects = request.max_redirects.value_or(config_.max_redirects);
  transfer.following_redirects = max_redirects > 0;
  transfer.max_body_bytes = request.max_body_bytes ? request.max_body_bytes : config_.max_body_bytes;
  transfer.idle_limit = idle_limit;

  curl_easy_setopt(handle, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
  // Unless asked to follow, a redirect comes back to the caller unchanged; error statuses are
  // answers, not failures. Followed redirects stay on http and https (CURLOPT_PROTOCOLS_STR
  // above) and libcurl drops the caller's Authorization and Cookie headers once the scheme,
  // host or port differs from the first request's (UNRESTRICTED_AUTH off).
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, transfer.following_redirects ? 1L : 0L);
  if (transfer.following_redirects) {
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
  // The system's certificate store (libcurl's default bundle on this system); never switched off.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An explicit (possibly empty) proxy and exception list: libcurl must not read the environment
  // by its own per-scheme rules.
  curl_easy_setopt(handle, CURLOPT_PROXY, config_.proxy ? config_.proxy->c_str() : "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, config_.no_proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The pool: at most 10 idle connections, each closed after 15 s without use.
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 10L);
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 15L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_before_request);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  transfer.thread_stop = stop_of_this_thread();
  if (request.cancelled || transfer.thread_stop || transfer.idle_limit) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string& method = request.method;
  const bool has_body = method != "GET" && method != "HEAD";
  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (has_body && request.body_source) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_body_read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    if (request.body_size) curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*request.body_size));
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (has_body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Only the caller's headers: no implicit form content type, no "Expect: 100-continue" wait.
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  if (has_body && !has_header(request.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  if (!has_header(request.headers, "Expect")) list = curl_slist_append(list, "Expect:");
  prepared->header_list.reset(list);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  return prepared;
}

std::expected<HttpResponseHead, std::string> HttpAgent::send(
    const HttpRequest& request, const std::function<bool(const HttpResponseHead&)>& on_head,
    const std::function<bool(std::string_view)>& on_data) {
  auto prepared = prepare(request, on_head, on_data, config_.idle_timeout);
  if (!prepared) return std::unexpected(std::string("The HTTP client couldn't start"));
  CURL* handle = prepared->easy.get();
  Transfer& transfer = prepared->transfer;
  transfer.last_byte = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(handle);
  if (auto failure = prepared->failure(code)) return std::unexpected(std::move(*failure));
  if (!transfer.head_done) {
    // An answer without a blank line after its headers still has a status.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = static_cast<int>(status);
  }
  return std::move(transfer.head);
}

std::expected<HttpResponse, std::string> HttpAgent::fetch(const HttpRequest& request) {
  HttpResponse response;
  auto head = send(request, nullptr, [&response](std::string_view data) {
    response.body.append(data);
    return true;
  });
  if (!head) return std::unexpected(head.error());
  static_cast<HttpResponseHead&>(response) = std::move(*head);
  return response;
}

// The transfer runs on a multi handle of its own, driven only from inside open() and read(): between
// reads nothing happens on the connection, and a full buffer pauses it.
struct HttpBodyReader::Impl {
  std::unique_ptr<HttpAgent::Easy> easy;
  CURLM* multi = nullptr;
  std::string buffer;       // bytes received and not yet read
  std::size_t offset = 0;   // of the first unread byte in `buffer`
  bool finished = false;
  std::optional<std::string> failure;
  std::chrono::milliseconds idle_timeout{};
  bool awaiting_head = true;

  ~Impl() {
    if (multi) {
      curl_multi_remove_handle(multi, easy->easy.get());
      curl_multi_cleanup(multi);
    }
  }

  std::size_t unread() const { return buffer.size() - offset; }

  // One round of the transfer: lets libcurl work, then waits up to `longest` for the socket.
  // Sets `finished` (and `failure`) when the transfer has ended or gone idle for too long.
  void pump(std::chrono::milliseconds longest = std::chrono::milliseconds(1000)) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      finished = true;
      failure = easy->failure(message->data.result);
    }
    // Bytes or the head may already be here without any new activity on the socket.
    if (finished || unread() > 0 || (awaiting_head && easy->transfer.head_done)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - easy->transfer.last_byte >= idle_timeout) {
      finished = true;
      failure = stalled_text(idle_timeout);
      return;
    }
    const auto wait = std::min<std::chrono::milliseconds>(
        longest,
        std::chrono::duration_cast<std::chrono::milliseconds>(idle_timeout - (now - easy->transfer.last_byte)) +
            std::chrono::milliseconds(1));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
};

HttpBodyReader::HttpBodyReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBodyReader::~HttpBodyReader() = default;

std::expected<std::size_t, std::string> HttpBodyReader::read(char* buffer, std::size_t size) {
  return read(buffer, size, nullptr);
}

std::expected<std::size_t, std::string> HttpBodyReader::read(char* buffer, std::size_t size,
                                                             const std::function<bool()>& stopped) {
  constexpr std::chrono::milliseconds stop_look{200};
  Impl& self = *impl_;
  while (self.unread() == 0) {
    if (self.finished) {
      if (self.failure) return std::unexpected(*self.failure);
      return 0;
    }
    if (stopped && stopped()) return std::unexpected(std::string("Stopped"));
    // Make room, let a paused transfer go on (libcurl may hand over the held piece at once).
    self.buffer.clear();
    self.offset = 0;
    curl_easy_pause(self.easy->easy.get(), CURLPAUSE_CONT);
    if (self.unread() == 0) self.pump(stopped ? stop_look : std::chrono::milliseconds(1000));
  }
  const std::size_t count = std::min(size, self.unread());
  std::memcpy(buffer, self.buffer.data() + self.offset, count);
  self.offset += count;
  return count;
}

std::expected<HttpPullAnswer, std::string> HttpAgent::open(const HttpRequest& request) {
  auto impl = std::make_unique<HttpBodyReader::Impl>();
  impl->easy = prepare(request, nullptr, nullptr);
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) return std::unexpected(std::string("The HTTP client couldn't start"));
  impl->idle_timeout = config_.idle_timeout;
  Transfer& transfer = impl->easy->transfer;
  transfer.pull_buffer = &impl->buffer;
  transfer.pull_high_water = 1 << 20;
  // Room for the mark and the piece that passes it, once: a buffer grown piece by piece was
  // reallocated and faulted in again for every body, most of a 5 MiB stream's time.
  impl->buffer.reserve(transfer.pull_high_water + CURL_MAX_WRITE_SIZE);
  transfer.last_byte = std::chrono::steady_clock::now();
  curl_multi_add_handle(impl->multi, impl->easy->easy.get());
  while (!transfer.head_done && !impl->finished) impl->pump();
  impl->awaiting_head = false;
  // A body cut short can end the transfer in the same pump that brings the head: the answer still
  // came, and its reader tells of the failure after the bytes that arrived, as it would have a
  // moment later.
  if (impl->failure && !transfer.head_done) return std::unexpected(*impl->failure);
  HttpPullAnswer answer;
  static_cast<HttpResponseHead&>(answer) = transfer.head;
  if (!transfer.head_done) {
    long status = 0;
    curl_easy_getinfo(impl->easy->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
  }
  answer.body = std::unique_ptr<HttpBodyReader>(new HttpBodyReader(std::move(impl)));
  return answer;
}

HttpAgent& shared_http_agent() {
  static HttpAgent agent(http_agent_config());
  return agent;
}

}  // namespace sonvella

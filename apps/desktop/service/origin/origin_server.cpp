#include "apps/desktop/service/origin/origin_server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/dispatcher.h"
#include "apps/desktop/service/origin/access.h"
#include "apps/desktop/service/origin/connection_stream.h"
#include "apps/desktop/service/origin/loopback_listeners.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/shell/app_context.h"
#include "apps/desktop/shell/page_settings.h"
#include "common/http_agent.h"
#include "common/text.h"
#include "platform/free_memory.h"

namespace sonvella {
namespace {

constexpr unsigned default_origin_port = 47811;
constexpr std::size_t payload_limit = std::size_t{256} << 20;
// The largest body the page sends in one request (an upload chunk).
constexpr std::size_t refused_body_limit = std::size_t{8} << 20;
thread_local bool serving_overflow = false;
// The connection whose request this thread is serving, for a handler to read a body from it.
thread_local ConnectionStream* serving_connection = nullptr;

// A fixed pool of request threads with a bounded queue. What doesn't fit goes to one small
// overflow thread whose only job is to answer 503 quickly, so the program never aborts or grows
// without bound under a flood of requests. A moment of idleness after work gives the memory the
// threads freed back to the system: the C library keeps each thread's freed blocks in that
// thread's heap, and a burst from many threads left the program a good half larger for good. The
// moment is short, and the releases at least some seconds apart: an open page asks something every
// second (the put-online status, the CD drive), and a pool waiting for a whole idle second never
// gave anything back while a page was open.
class BoundedRequestPool final : public httplib::TaskQueue {
 public:
  BoundedRequestPool(std::size_t threads, std::size_t queue_limit) : capacity_(threads + queue_limit) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(jobs_, false); });
    overflow_worker_ = std::thread([this] { work(overflow_jobs_, true); });
    releaser_ = std::thread([this] { release_when_idle(); });
  }
  ~BoundedRequestPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      // Requests being served plus those waiting may not exceed the threads plus the queue limit.
      overflow = busy_ + jobs_.size() >= capacity_;
      (overflow ? overflow_jobs_ : jobs_).push_back(std::move(job));
      if (!overflow) {
        waiting_.store(jobs_.size(), std::memory_order_relaxed);
        call_idle_worker();
      }
    }
    // One thread of the queue that got the job: waking every worker for each connection only has
    // them compete for the lock and go back to sleep (a request thread was called by name above).
    if (overflow) overflow_wake_.notify_one();
  }

  std::size_t idle_threads() {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

  // Whether connections wait for a thread: a kept-alive connection then ends after its answer.
  bool others_waiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // A thread that waits for something other than a request's work (a page's event stream between
  // events) doesn't count as busy for the release of memory: a page keeps its stream open for as
  // long as it is open, and the pool, never idle, kept every request's freed blocks in its
  // thread's heap until the page closed.
  class Parked {
   public:
    explicit Parked(BoundedRequestPool& pool) : pool_(pool) { pool_.park(+1); }
    ~Parked() { pool_.park(-1); }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;

   private:
    BoundedRequestPool& pool_;
  };

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (IdleWorker* worker : idle_) worker->wake.notify_one();
    }
    overflow_wake_.notify_all();
    release_wake_.notify_all();
    for (auto& worker : workers_) worker.join();
    overflow_worker_.join();
    releaser_.join();
  }

 private:
  // A request thread waiting for work, called by name: the one idle the shortest time takes the
  // next job. With the light load of a page playing music a few threads then serve everything,
  // and only their heaps and stacks stay in memory, rather than every thread's in turn.
  struct IdleWorker {
    std::condition_variable wake;
    bool called = false;
  };

  // With the lock held.
  void call_idle_worker() {
    if (idle_.empty()) return;
    IdleWorker* worker = idle_.back();
    idle_.pop_back();
    worker->called = true;
    worker->wake.notify_one();
  }

  // With the lock held: waits until this worker is called for a job or the pool stops.
  void wait_for_work(std::unique_lock<std::mutex>& lock, IdleWorker& self) {
    while (!stopping_ && jobs_.empty()) {
      self.called = false;
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.called || stopping_; });
      if (!self.called) std::erase(idle_, &self);
    }
  }

  void work(std::deque<std::function<void()>>& queue, bool overflow) {
    serving_overflow = overflow;
    IdleWorker self;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        if (overflow)
          overflow_wake_.wait(lock, [&] { return stopping_ || !queue.empty(); });
        else
          wait_for_work(lock, self);
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
        if (!overflow) {
          ++busy_;
          waiting_.store(jobs_.size(), std::memory_order_relaxed);
          release_due_.reset();
        }
      }
      job();
      if (!overflow) {
        std::lock_guard lock(mutex_);
        --busy_;
        due_for_release_if_idle();
      }
    }
  }

  void park(int change) {
    std::lock_guard lock(mutex_);
    parked_ += change;
    if (change > 0) due_for_release_if_idle();
  }

  // With the lock held: nothing is being worked on (every busy thread parked) and nothing waits,
  // so the memory is given back after a moment of idleness.
  void due_for_release_if_idle() {
    if (busy_ == parked_ && jobs_.empty()) {
      release_due_ = std::max(std::chrono::steady_clock::now() + idle_before_release, last_release_ + between_releases);
      release_wake_.notify_one();
    }
  }

  void release_when_idle() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!release_due_) {
        release_wake_.wait(lock);
      } else if (std::chrono::steady_clock::now() < *release_due_) {
        release_wake_.wait_until(lock, *release_due_);
      } else {
        release_due_.reset();
        lock.unlock();
        platform::release_free_memory();
        lock.lock();
        last_release_ = std::chrono::steady_clock::now();
      }
    }
  }

  static constexpr std::chrono::milliseconds idle_before_release{250};
  static constexpr std::chrono::seconds between_releases{5};
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable overflow_wake_, release_wake_;  // a job in overflow_jobs_; idle
  std::vector<IdleWorker*> idle_;  // the request threads waiting for work, the latest to wait last
  std::deque<std::function<void()>> jobs_, overflow_jobs_;
  std::atomic<std::size_t> waiting_{0};  // jobs_.size(), read without the lock
  std::size_t busy_ = 0;
  std::size_t parked_ = 0;  // of the busy threads, those waiting for something other than work
  std::optional<std::chrono::steady_clock::time_point> release_due_;  // set while idle
  std::chrono::steady_clock::time_point last_release_{};
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread overflow_worker_, releaser_;
};

// httplib's server with each connection read through one ConnectionStream, for all its requests.
// The library's keep-alive loop is kept: at most keep_alive_max_count_ requests, each awaited for
// keep_alive_timeout_sec_, the last one answered with "Connection: close". A connection's answer is
// also its last while other connections wait for a thread: with more busy clients than threads, a
// kept-alive connection otherwise held its thread for all its requests, and those waiting got none
// until the busy ones paused.
class OriginHttpServer final : public httplib::Server {
 public:
  BoundedRequestPool* pool = nullptr;  // the request threads, set before the first connection
  // Set as the server stops: requests in flight end then, whatever they wait for (a slow peer on
  // the connection, a slow service), so that a stop never waits for them. Shared with the HTTP
  // transfers that request threads start, some of which outlive the server (an open read stream).
  const std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

  // Serves one accepted connection, as the library's own listening loop would; closes it.
  void serve_connection(socket_t socket) { process_and_close_socket(socket); }
  // The library takes a server without a listening socket of its own for one shutting down (a
  // stream of events ends at once): it is given one of ours to look at while we listen, and
  // none once we stop.
  void listening_on(socket_t socket) { svr_sock_ = socket; }

 private:
  bool process_and_close_socket(socket_t socket) override {
    using std::chrono::microseconds, std::chrono::seconds;
    ConnectionStream stream(socket, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                            seconds(write_timeout_sec_) + microseconds(write_timeout_usec_), stopping.get());
    const StopOnThread transfers_stop(stopping);
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    serving_connection = &stream;
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.wait_for_request(seconds(keep_alive_timeout_sec_), stopping)) break;
      bool connection_closed = false;
      stream.set_aside_long_header_lines();
      const bool last = left == 1 || (pool != nullptr && pool->others_waiting());
      served = process_request(stream, last, connection_closed, nullptr);
      if (!stream.flush()) served = false;
      if (!served || connection_closed || stream.out_of_step()) break;
    }
    serving_connection = nullptr;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
  }
};

HeaderList request_headers(const httplib::Request& request) {
  HeaderList headers;
  for (const auto& [name, value] : request.headers)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
      headers.emplace_back(ascii_lower(name), value);
  return headers;
}

// The query as received: httplib splits it into parameters, so it is taken from the target.
std::optional<std::string> raw_query(const httplib::Request& request) {
  const auto question = request.target.find('?');
  if (question == std::string::npos) return std::nullopt;
  return request.target.substr(question + 1);
}

std::string raw_path(const httplib::Request& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  return path.empty() ? "/" : path;
}

void send(const LocalReply& reply, httplib::Response& response) {
  response.status = reply.status;
  std::string content_type;
  for (const auto& [name, value] : reply.headers) {
    if (iequals_ascii(name, "content-type")) content_type = value;
    else response.set_header(name, value);
  }
  response.set_content(reply.body, content_type.empty() ? "application/octet-stream" : content_type);
  if (content_type.empty() && reply.body.empty()) response.headers.erase("Content-Type");
}

std::string failure_body(const nlohmann::json& failure) {
  return failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Queues the events of one page's stream; delivered in the order the bus emitted them.
// Its wait also watches the page's end of the connection: a page that reloads or closes shuts
// the stream at once, and its request thread is let go then rather than at a later write.
class EventStream {
 public:
  EventStream() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventStream() {
    if (wake_ >= 0) ::close(wake_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  void push(const Event& event) {
    // The payload goes out as its sender wrote it, so written floats keep their form.
    const std::string message = "{\"event\":" + failure_body(event.name) + ",\"payload\":" + event.payload_text() + "}";
    {
      std::lock_guard lock(mutex_);
      pending_.push_back("data: " + message + "\n\n");
    }
    wake();
  }
  // Ends the stream at its next wait, so that stopping the server never waits for a keep-alive.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake();
  }
  // The next chunk to send: events, a comment that keeps the connection alive, or none once
  // closed or once the peer on `socket` has hung up. Called by the stream's request thread only.
  std::optional<std::string> next(int socket, std::chrono::milliseconds keepalive) {
    const auto deadline = std::chrono::steady_clock::now() + keepalive;
    for (;;) {
      // Emptied before the queue is looked at, so a push after the look still wakes the poll.
      std::uint64_t count = 0;
      while (wake_ >= 0 && ::read(wake_, &count, sizeof count) > 0) {
      }
      {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        if (!pending_.empty()) {
          std::string chunk;
          while (!pending_.empty()) {
            chunk += pending_.front();
            pending_.pop_front();
          }
          return chunk;
        }
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ": keepalive\n\n";
      pollfd watched[2] = {{wake_, POLLIN, 0}, {socket, POLLRDHUP, 0}};
      const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return std::nullopt;
      if (watched[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return std::nullopt;
    }
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
      // Only a counter at its limit refuses, and that already wakes the reader.
    }
  }

  const int wake_;  // an eventfd, readable while something is pending
  std::mutex mutex_;
  std::deque<std::string> pending_;
  bool closed_ = false;
};

class HttplibOriginServer final : public OriginServer {
 public:
  HttplibOriginServer(App& app, const AppContext& context, Dispatcher& dispatcher, const OriginOptions& options)
      : app_(app), context_(context), dispatcher_(dispatcher), options_(options) {}

  bool listen(std::string& error) {
    server_.set_keep_alive_timeout(2);
    server_.set_payload_max_length(payload_limit);
    // The page makes its calls one after another on a few connections; closing each after five
    // requests (the library's default) made every fifth call wait for a new connection.
    server_.set_keep_alive_max_count(1000);
    // On every answer, refusals included: the frames the page embeds (video, store, preview) and
    // the sites its links open must not learn the page's address, which names this run's origin.
    server_.set_default_headers({{"Referrer-Policy", "no-referrer"}});
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      return before_routing(request, response);
    });
    // Calls read their body themselves: raw bytes go straight into the one buffer that the command
    // receives (a card write's 1 MiB chunk is neither grown piecewise nor copied).
    server_.Post(R"(/__ipc/(.+))",
                 [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& content) {
                   serve_command(request, response, &content);
                 });
    server_.Post(R"(/__ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      serve_command(request, response, nullptr);
    });
    server_.Get("/__events", [this](const httplib::Request&, httplib::Response& response) { serve_events(response); });
    server_.Patch(R"(/api/uploads/[^/]+)",
                  [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& content) {
                    serve_upload_chunk(request, response, content);
                  });
    const auto page = [this](const httplib::Request& request, httplib::Response& response) {
      serve_page_request(request, response);
    };
    server_.Get(".*", page);
    server_.Post(".*", page);
    server_.Put(".*", page);
    server_.Patch(".*", page);
    server_.Delete(".*", page);
    server_.Options(".*", page);

    // Our own listening loop over both loopback addresses; the library's listens on one socket.
    auto listeners = LoopbackListeners::bind(options_.port);
    if (!listeners && listeners.error() == ListenFailure::port_taken && options_.port != 0 && options_.free_port_if_taken)
      listeners = LoopbackListeners::bind(0);
    if (!listeners) {
      error = listeners.error() == ListenFailure::port_taken && options_.port != 0
                  ? fmt::format("Sonvella couldn't open its local address: port {} is taken.", options_.port)
                  : std::string("Sonvella couldn't open its local address.");
      return false;
    }
    listeners_.emplace(std::move(*listeners));
    port_ = listeners_->port();
    access_ = std::make_unique<OriginAccess>(options_.host_name, port_);
    pool_ = std::make_unique<BoundedRequestPool>(options_.request_threads, options_.queued_requests);
    server_.pool = pool_.get();
    server_.listening_on(listeners_->socket());
    thread_ = std::thread([this] {
      listeners_->accept_until_stopped([this](int socket) {
        pool_->enqueue([this, socket] { server_.serve_connection(socket); });
      });
    });
    return true;
  }

  ~HttplibOriginServer() override { stop(); }
  unsigned port() const override { return port_; }
  OriginAccess& access() override { return *access_; }
  std::size_t idle_request_threads() override { return pool_->idle_threads(); }
  void stop() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(streams_mutex_);
        stopping_ = true;
        for (const auto& weak : streams_)
          if (auto stream = weak.lock()) stream->close();
      }
      server_.stopping->store(true);
      server_.listening_on(INVALID_SOCKET);
      listeners_->stop();
      thread_.join();
      // Connections under way end soon now that they see the stop; the pool waits for them.
      pool_->shutdown();
    }
  }

 private:
  httplib::Server::HandlerResponse before_routing(const httplib::Request& request, httplib::Response& response) {
    // Header lines too long for the library were kept aside while it read the head (a tus
    // upload's metadata): they join the request before anything looks at its headers.
    if (serving_connection)
      for (auto& [name, value] : serving_connection->take_long_headers())
        const_cast<httplib::Request&>(request).headers.emplace(std::move(name), std::move(value));
    // Our replies answer Range themselves (a 206 slice, or a relayed upstream answer); the
    // library must not cut them a second time. The request object is the server's own, not const.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The library compresses an answer for any client that accepts it, with Brotli at its slowest
    // setting: on the loopback that cost far more than the bytes it saved (a third of the program's
    // time while the page loaded, and every listing and script waited for it). No handler of ours
    // reads the header, and none forwards it.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    // A request with a body is refused only once the body is read (in its handler): refusing it
    // earlier closes the connection under a client still sending, which it sees as a broken reply.
    if (serving_overflow && request.get_header_value_count("Content-Length") == 0 &&
        request.get_header_value_count("Transfer-Encoding") == 0) {
      answer_busy(response);
      return httplib::Server::HandlerResponse::Handled;
    }
    const AccessRequest access_request{request.method, raw_path(request), raw_query(request), request_headers(request)};
    if (auto refusal = access_->check(access_request)) {
      send(*refusal, response);
      drop_refused_body(request, response);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // A refused request's body is read by no handler. Left on a kept-alive connection, it was taken
  // for the head of the connection's next request, which got a bare 400 with no text: a page's own
  // navigation failed that way on a connection that a stale tab's call had used, the tab of a run
  // of the program before this one on the same port. A body of announced length up to the largest
  // the page sends is read and dropped; any other (chunked, larger, cut short) ends the connection
  // after the refusal.
  static void drop_refused_body(const httplib::Request& request, httplib::Response& response) {
    const bool chunked = request.has_header("Transfer-Encoding");
    if (!chunked && !request.has_header("Content-Length")) return;
    const auto length = chunked ? std::nullopt : content_length(request);
    if (length && *length == 0) return;
    if (length && *length <= refused_body_limit && serving_connection && serving_connection->discard(*length)) return;
    if (serving_connection) serving_connection->fall_out_of_step();
    response.set_header("Connection", "close");
  }

  // The body's announced length, to receive it into one buffer; 0 when absent, unreadable or past
  // the payload limit (the reader then refuses it).
  static std::size_t announced_length(const httplib::Request& request) {
    const auto length = content_length(request);
    return length && *length <= payload_limit ? *length : 0;
  }

  // The Content-Length header's value; none when it is absent or isn't a plain decimal number.
  static std::optional<std::size_t> content_length(const httplib::Request& request) {
    const std::string text = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
  }

  // The body through the library's reader, appended to `into`: false when it couldn't be read.
  static bool read_body_text(const httplib::ContentReader& content, std::string& into) {
    return content([&into](const char* data, std::size_t size) {
      into.append(data, size);
      return true;
    });
  }

  // A body that couldn't be read: the reader has set the status (413 past the payload limit) and
  // the client may be gone.
  static void answer_unread_body(httplib::Response& response) {
    if (response.status < 400) response.status = 400;
    response.set_header("Connection", "close");
  }

  static void answer_busy(httplib::Response& response) {
    response.status = 503;
    response.set_header("Connection", "close");
    response.set_header("Retry-After", "1");
    response.set_content("Sonvella is busy. Try again.", "text/plain; charset=utf-8");
  }

  void serve_command(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* content) {
    if (serving_overflow) {
      // The body is read (and dropped) before the refusal, for the reason before_routing gives.
      if (content) (*content)([](const char*, std::size_t) { return true; });
      return answer_busy(response);
    }
    // Every answer below is whole before it is sent.
    if (serving_connection) serving_connection->gather_writes();
    const bool raw = request.get_header_value("Content-Type").starts_with("application/octet-stream");
    std::variant<nlohmann::json, Bytes> payload;
    std::string text;
    if (content) {
      bool read = false;
      if (raw) {
        Bytes bytes = serving_connection ? serving_connection->take_body_buffer() : Bytes{};
        const std::size_t length = announced_length(request);
        if (serving_connection && length > 0 && !request.has_header("Transfer-Encoding") &&
            !request.has_header("Content-Encoding")) {
          // A plain body of known length goes from the socket straight into the command's buffer;
          // the library's reader would pass it through two buffers of its own, 4 KiB at a time.
          bytes.resize(length);
          read = serving_connection->read_exactly(reinterpret_cast<char*>(bytes.data()), length);
        } else {
          bytes.clear();
          bytes.reserve(length);
          read = (*content)([&bytes](const char* data, std::size_t size) {
            const auto* first = reinterpret_cast<const std::uint8_t*>(data);
            bytes.insert(bytes.end(), first, first + size);
            return true;
          });
        }
        payload = std::move(bytes);
      } else {
        read = read_body_text(*content, text);
      }
      if (!read) return answer_unread_body(response);
    } else {
      text = request.body;
      if (raw) payload = Bytes(text.begin(), text.end());
    }
    const auto headers = request_headers(request);
    if (!access_->invoke_key_matches(headers)) {
      response.status = 403;
      response.set_content(failure_body("This call isn't from Sonvella's page."), "application/json");
      return;
    }
    // Only a caller with this run's key and cookie learns the run's mark: the page's own check that
    // its run still answers.
    response.set_header(std::string(run_mark_header), access_->run_mark());
    CommandCall call;
    call.name = request.matches[1];
    call.headers = headers;
    if (raw) {
      call.payload = std::move(payload);
    } else {
      auto arguments = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
      if (arguments.is_discarded()) {
        response.status = 400;
        response.set_content(failure_body("The call's arguments aren't valid JSON."), "application/json");
        return;
      }
      call.payload = std::move(arguments);
    }
    // A shell command the page may not call is refused before it runs, as a refusal, not a failure.
    if (auto refused = dispatcher_.refusal(call)) {
      response.status = 403;
      response.set_content(failure_body(*refused), "application/json");
      return;
    }
    auto answered = dispatcher_.invoke_and_wait(call);
    // The body's buffer serves the connection's next raw body.
    if (auto* bytes = std::get_if<Bytes>(&call.payload); bytes && serving_connection)
      serving_connection->keep_body_buffer(std::move(*bytes));
    const std::string& name = call.name;
    if (!answered) {
      response.status = 404;
      response.set_content(failure_body(command_not_found_text(name)), "application/json");
      return;
    }
    CommandResult& result = *answered;
    response.set_header("Cache-Control", "no-store");
    if (!result) {
      response.status = 400;
      response.set_content(failure_body(result.error()), "application/json");
    } else if (auto* bytes = std::get_if<Bytes>(&result->value)) {
      response.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), "application/octet-stream");
    } else {
      const auto& json = std::get<nlohmann::ordered_json>(result->value);
      response.set_content(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    }
  }

  void serve_events(httplib::Response& response) {
    if (serving_overflow) return answer_busy(response);
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(streams_mutex_);
      if (stopping_) stream->close();
      std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
      streams_.push_back(stream);
    }
    const auto subscription = app_.events().subscribe([stream](const Event& event) { stream->push(event); });
    // The stream's chunks are written by this request thread, on this connection.
    const int peer = serving_connection ? serving_connection->socket() : -1;
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, peer, pool = server_.pool](std::size_t, httplib::DataSink& sink) {
          std::optional<std::string> chunk;
          {
            std::optional<BoundedRequestPool::Parked> parked;
            if (pool) parked.emplace(*pool);
            chunk = stream->next(peer, std::chrono::seconds(15));
          }
          return chunk && sink.is_writable() && sink.write(chunk->data(), chunk->size());
        },
        [this, subscription](bool) { app_.events().unsubscribe(subscription); });
  }

  void serve_page_request(const httplib::Request& request, httplib::Response& response) {
    if (serving_overflow) return answer_busy(response);
    // The body moves into the request handed on: the request object is the server's own.
    WebRequest web_request{request.method, raw_path(request), raw_query(request), request_headers(request),
                           std::move(const_cast<httplib::Request&>(request).body)};
    answer_page_request(web_request, response);
  }

  void answer_page_request(const WebRequest& web_request, httplib::Response& response) {
    if (serving_connection) serving_connection->gather_writes();
    LocalReply reply = handle_web_request(app_, context_, web_request);
    // The page learns this run's invoke key and its lasting settings from its entry page; no
    // script carries them.
    if (reply.status == 200) fill_entry_page(reply);
    send(reply, response);
  }

  // A tus chunk (up to 8 MiB) goes on to the service as it comes in, rather than once it is all in:
  // the service receives it while the page still sends, and no copy of it is made on the way. What
  // the reply didn't take of it (a refusal before it went on, a service that stopped reading) is
  // read and dropped, so that the page, still sending, gets the answer; a body that can't be read
  // to its end leaves the connection out of step, and it closes after the answer.
  void serve_upload_chunk(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& content) {
    const std::size_t length = announced_length(request);
    if (serving_overflow || !serving_connection || length == 0 || request.has_header("Transfer-Encoding") ||
        request.has_header("Content-Encoding")) {
      std::string body;
      if (!read_body_text(content, body)) return answer_unread_body(response);
      const_cast<httplib::Request&>(request).body = std::move(body);
      return serve_page_request(request, response);
    }
    ConnectionStream& stream = *serving_connection;
    std::size_t left = length;
    bool broken = false;
    const auto read = [&](char* into, std::size_t size) -> std::size_t {
      if (left == 0 || broken) return 0;
      const ssize_t received = stream.read(into, std::min(size, left));
      if (received <= 0) {
        broken = true;
        return 0;
      }
      left -= static_cast<std::size_t>(received);
      return static_cast<std::size_t>(received);
    };
    WebRequest web_request{request.method, raw_path(request), raw_query(request), request_headers(request), {}};
    web_request.streamed_body = StreamedBody{length, read};
    answer_page_request(web_request, response);
    std::vector<char> dropped(std::min<std::size_t>(left, std::size_t{64} << 10));
    while (read(dropped.data(), dropped.size()) > 0) {
    }
    if (broken) {
      stream.fall_out_of_step();
      response.set_header("Connection", "close");
    }
  }

  void fill_entry_page(LocalReply& reply) const {
    for (const auto& [name, value] : reply.headers)
      if (iequals_ascii(name, "content-type") && !value.starts_with("text/html")) return;
    fill_meta(reply.body, "sonvella-invoke-key", [this] { return access_->invoke_key(); });
    fill_meta(reply.body, "sonvella-run", [this] { return access_->run_mark(); });
    // Read at every load, so a reload or another page shows what any page stored last.
    fill_meta(reply.body, "sonvella-page-settings", [this] { return page_settings_text(load_page_settings(app_)); });
  }

  // Gives the page's empty <meta name="`name`" content=""> the text `content()`, worked out only
  // when the page has that element.
  template <class Content>
  static void fill_meta(std::string& body, std::string_view name, const Content& content) {
    const std::string placeholder = fmt::format(R"(<meta name="{}" content="">)", name);
    const auto at = body.find(placeholder);
    if (at == std::string::npos) return;
    body.replace(at, placeholder.size(), fmt::format(R"(<meta name="{}" content="{}">)", name, html_attribute_text(content())));
  }

  App& app_;
  const AppContext& context_;
  Dispatcher& dispatcher_;
  OriginOptions options_;
  OriginHttpServer server_;
  unsigned port_ = 0;
  std::unique_ptr<OriginAccess> access_;
  std::optional<LoopbackListeners> listeners_;
  std::unique_ptr<BoundedRequestPool> pool_;  // the request threads, which serve server_'s connections
  std::thread thread_;  // accepts connections for the pool
  std::mutex streams_mutex_;
  std::vector<std::weak_ptr<EventStream>> streams_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<OriginServer> OriginServer::start(App& app, const AppContext& context, Dispatcher& dispatcher,
                                                  const OriginOptions& options, std::string& error) {
  auto server = std::make_unique<HttplibOriginServer>(app, context, dispatcher, options);
  if (!server->listen(error)) return nullptr;
  return server;
}

ConfiguredPort configured_origin_port() {
  if (const char* value = std::getenv("SONVELLA_PORT"); value && *value) {
    unsigned port = 0;
    const std::string_view text(value);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error == std::errc() && end == text.data() + text.size() && port <= 65535) return {port, true};
    std::fprintf(stderr, "SONVELLA_PORT isn't a port number; using %u.\n", default_origin_port);
  }
  return {default_origin_port, false};
}

}  // namespace sonvella

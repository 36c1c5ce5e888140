// The program's loopback origin http://<label>.sonvella.localhost:PORT: the page's files and HTTP
// calls, the command bridge (POST /__ipc/<name>) and the event stream (GET /__events).
// Listens on 127.0.0.1 and ::1 at one port; requests run on a bounded pool, and a full pool answers 503.
#pragma once
#include <memory>
#include <string>

namespace sonvella {

class App;
struct AppContext;
class Dispatcher;
class OriginAccess;

struct OriginOptions {
  std::string host_name;             // the page's host name (`fresh_page_host_name`), the only one answered
  unsigned port = 0;                 // 0: any free port
  bool free_port_if_taken = false;   // another port when `port` is taken, rather than no start
  std::size_t request_threads = 48;  // requests served at once
  std::size_t queued_requests = 64;  // waiting beyond that are refused with 503
};

class OriginServer {
 public:
  // Binds at once; answers null with `error` set when the port can't be had.
  static std::unique_ptr<OriginServer> start(App& app, const AppContext& context, Dispatcher& dispatcher,
                                             const OriginOptions& options, std::string& error);
  virtual ~OriginServer() = default;
  virtual unsigned port() const = 0;
  virtual OriginAccess& access() = 0;
  virtual void stop() = 0;
  // The request threads waiting for work right now (all of them when nothing is being served).
  // Any thread; takes the pool's lock.
  virtual std::size_t idle_request_threads() = 0;
};

// The port from SONVELLA_PORT, else the program's usual one (47811).
struct ConfiguredPort {
  unsigned port = 0;
  bool chosen = false;  // by SONVELLA_PORT: a port taken is then an error, not a reason to use another
};
ConfiguredPort configured_origin_port();

}  // namespace sonvella

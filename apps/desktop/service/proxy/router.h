// The service request router: answers every request of the page meant for the service, in a fixed
// order: the account endpoints, the handlers the program registered (the local library API), a
// track's offline copy, and else the service itself with the device's token, keeping GET answers
// on disk for use without a connection.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;
struct WebRequest;

// What the router hands to the local library API.
struct LocalApiRequest {
  const WebRequest& request;
  const std::optional<std::string>& range;  // the Range header's text
  const std::string& base;                  // the service address now in effect
  const std::optional<Session>& session;
};
// A reply, or none when the request isn't for the local library API. Runs on the request's thread.
using LocalApi = std::function<std::optional<LocalReply>(App&, const LocalApiRequest&)>;
// Adds a handler that the router asks, after the account endpoints and before the service, in the
// order added. Called at start-up only, by the program's wiring (the local library API is one),
// before the origin serves; not thread-safe.
void add_local_api(App& app, LocalApi api);

// Paths under "/api/" and "/rest/", and "/healthz". Never fails: every failure is a reply. Runs on
// the request's own thread, takes no lock of its own, and blocks on the network.
LocalReply proxy_route(App& app, const WebRequest& request);

}  // namespace sonvella

// The process-wide connection to the user's own server (its record from desktop.json with its
// secret from the credential store), the forwarding of the page's "/own/" requests to it, and the
// refusal of the service's paths while it is in use.
#pragma once
#include <optional>
#include <string>

#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/service/local_reply.h"

namespace sonvella {

class App;
struct WebRequest;

// An own server with its secret (the Subsonic password or the Jellyfin access token). In memory
// only; callers get copies.
struct OwnServerSession {
  OwnServer server;
  std::string secret;  // never logged, never written to a file
};

// The credential-store entry of a connection: "own " + server + " " + username, as stored.
std::string own_credential_entry(const OwnServer& own);

// A copy of the connection in effect, or none. The first call of a run reads desktop.json and the
// credential store under the own-server lock; later calls only copy. Any thread; never fails.
std::optional<OwnServerSession> own_server_session(App& app);
bool own_server_in_use(App& app);
// Replaces the connection in effect (none: not connected). Takes the own-server lock briefly.
void replace_own_server_session(App& app, std::optional<OwnServerSession> session);

// The reply to one page request under "/own/": sent on with a fresh salt or Jellyfin's
// authorization, its media Range capped, the answer relayed. Runs on the request's thread, blocks
// on the network without holding any lock.
LocalReply forward_to_own_server(App& app, const WebRequest& request);

// The reply to a service path ("/api/", "/rest/", "/healthz") while an own server is in use.
LocalReply own_server_refusal();

}  // namespace sonvella

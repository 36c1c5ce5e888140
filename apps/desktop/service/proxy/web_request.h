// The local origin's first step: chooses who answers a request of the page by its path class
// (own server, the service branch, or the embedded files) and builds the reply.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/service/local_reply.h"

namespace sonvella {

class App;
struct AppContext;

// Runs on the request's own thread; may block.
LocalReply handle_web_request(App& app, const AppContext& context, const WebRequest& request);

// True for exactly "/connect/{uid}/details" and "/connect/{uid}/decision" (uid one non-empty path
// part): the assistant consent calls, which the service answers.
bool is_connect_consent_path(std::string_view path);

// The embedded files: the asset, the index page for client routes, 404 "Not found", 500 "Bad asset".
LocalReply serve_embedded_file(const AppContext& context, const std::string& path);

}  // namespace sonvella

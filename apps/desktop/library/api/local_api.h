// The local library API: the service-shaped endpoints the router offers every request before the
// service. It answers what concerns music on this computer (local ids, their art and files) and
// declines the rest, which the router then forwards unchanged.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/service/proxy/router.h"

namespace sonvella {

class App;
struct Library;

// Built once per request and handed to every listing operation.
struct ListingContext {
  App& app;
  std::shared_ptr<Library> library;
  std::string base;
  std::optional<Session> session;
};

// The links of the context's account (none while signed out). Takes the library lock.
LinkIndex load_link_index(const ListingContext& context);

// The path without its leading "/" characters, split at every "/"; empty segments are kept.
std::vector<std::string_view> path_segments(std::string_view path);

// A reply, or none (not handled). Any request thread; never fails. Declines everything while the
// library isn't open.
std::optional<LocalReply> local_api(App& app, const LocalApiRequest& request);

}  // namespace sonvella

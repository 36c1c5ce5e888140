// The local library API: the service-shaped endpoints the router offers every request before the
// service. It answers what concerns music on this computer (local ids, their art and files) and
// declines the rest, which the router then forwards unchanged.
#pragma once
#include <optional>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/service/proxy/router.h"

namespace sonvella {

class App;

// A reply, or none (not handled). Any request thread; never fails. Declines everything while the
// library isn't open.
std::optional<LocalReply> local_api(App& app, const LocalApiRequest& request);

}  // namespace sonvella

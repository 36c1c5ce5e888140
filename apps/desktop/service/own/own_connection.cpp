#include "apps/desktop/service/own/own_connection.h"

#include <memory>
#include <mutex>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/own/own_credentials.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"
#include "common/text.h"

namespace sonvella {
namespace {

// The own-server cache: not loaded until the first ask, then connected or not.
struct OwnServerCache {
  std::mutex mutex;  // the own-server lock
  bool loaded = false;
  std::optional<OwnServerSession> session;
};

OwnServerCache& own_server_cache(App& app) {
  if (auto cache = app.state<OwnServerCache>()) return *cache;
  app.manage(std::make_shared<OwnServerCache>());
  return *app.state<OwnServerCache>();
}

// So that no single answer carries more than 4 MiB of audio.
bool is_own_media_path(std::string_view path) {
  const std::string lower = ascii_lower(path);
  if (lower.starts_with("/own/rest/stream") || lower.starts_with("/own/rest/download") ||
      lower.starts_with("/own/audio/"))
    return true;
  return lower.starts_with("/own/items/") && lower.find("/download", 11) != std::string::npos;
}

}  // namespace

std::string own_credential_entry(const OwnServer& own) { return "own " + own.server + " " + own.username; }

std::optional<OwnServerSession> own_server_session(App& app) {
  OwnServerCache& cache = own_server_cache(app);
  std::lock_guard lock(cache.mutex);
  if (!cache.loaded) {
    cache.loaded = true;
    if (const auto own = read_desktop_settings(app).own) {
      if (auto secret = credential_get(app, own_credential_entry(*own))) cache.session = OwnServerSession{*own, *secret};
    }
  }
  return cache.session;
}

bool own_server_in_use(App& app) { return own_server_session(app).has_value(); }

void replace_own_server_session(App& app, std::optional<OwnServerSession> session) {
  OwnServerCache& cache = own_server_cache(app);
  std::lock_guard lock(cache.mutex);
  cache.loaded = true;
  cache.session = std::move(session);
}

LocalReply forward_to_own_server(App& app, const WebRequest& request) {
  const auto connection = own_server_session(app);
  if (!connection) return error_reply(401, "Sign in to your server again.", "signed_out");
  const OwnServer& own = connection->server;

  const std::string target = own_target_url(own.kind, request.path_with_query(), own.username, connection->secret,
                                            random_salt());
  HeaderList headers = forward_request_headers(request.headers);
  if (own.kind == OwnServerKind::jellyfin)
    headers.emplace_back("authorization", media_server_auth_header(own.device_id, connection->secret));
  if (is_own_media_path(request.path)) {
    for (auto& [name, value] : headers) {
      if (iequals_ascii(name, "range")) {
        value = cap_range_header(value);
        break;
      }
    }
  }
  // No service session: the service's token never goes to an own server.
  auto answer = server_request(own.server, request.method, target, headers, request.body, nullptr);
  if (!answer)
    return error_reply(502, "Can't reach your server. " + scrub_failure_text(answer.error(), target, connection->secret),
                       "offline");
  return relay_answer(*answer, own.server);
}

LocalReply own_server_refusal() { return error_reply(404, "That isn't on your own server.", "own_server"); }

}  // namespace sonvella

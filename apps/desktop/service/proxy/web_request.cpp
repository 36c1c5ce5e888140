#include "apps/desktop/service/proxy/web_request.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/own/own_connection.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/shell/app_context.h"

namespace sonvella {

LocalReply serve_embedded_file(const AppContext& context, const std::string& path) {
  ResolvedAsset asset;
  switch (resolve_asset(*context.assets, path, asset)) {
    case AssetLookup::not_found: return text_reply(404, "Not found");
    case AssetLookup::bad_asset: return text_reply(500, "Bad asset");
    case AssetLookup::found: break;
  }
  LocalReply reply{200, {{"Content-Type", asset.mime_type}}, std::move(asset.body)};
  if (asset.is_page) reply.headers.emplace_back("Content-Security-Policy", context.page_policy());
  // Built files under /assets/ carry a content hash in their names, so they never change.
  reply.headers.emplace_back("Cache-Control", path.starts_with("/assets/") ? "public, max-age=31536000, immutable"
                                                                           : "no-cache");
  return reply;
}

bool is_connect_consent_path(std::string_view path) {
  constexpr std::string_view prefix = "/connect/";
  if (!path.starts_with(prefix)) return false;
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const std::string_view rest = path.substr(slash);
  return rest == "/details" || rest == "/decision";
}

LocalReply handle_web_request(App& app, const AppContext& context, const WebRequest& request) {
  const std::string& path = request.path;
  if (path.size() > 4 && path.starts_with("/own/")) return forward_to_own_server(app, request);
  // Case-sensitive on purpose: "/API/" and "/api" are routes of the page, answered with its files.
  // The assistant consent screen's two calls go to the service too; "/connect/{uid}" itself is a
  // page of ours.
  if (path.starts_with("/api/") || path.starts_with("/rest/") || path == "/healthz" || is_connect_consent_path(path)) {
    // While the user's own server is in use, nothing may reach the service.
    if (own_server_in_use(app)) return own_server_refusal();
    return proxy_route(app, request);
  }
  return serve_embedded_file(context, path);
}

}  // namespace sonvella

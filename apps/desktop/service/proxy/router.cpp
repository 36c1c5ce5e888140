#include "apps/desktop/service/proxy/router.h"

#include <memory>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/media/media_cache.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/proxy/account_endpoints.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/stored_answers.h"
#include "common/text.h"

namespace sonvella {
namespace {

constexpr std::string_view stream_prefix = "/api/stream/";
constexpr std::string_view download_prefix = "/api/download/";

// The handlers the program registered at start-up, asked in the order they were added. Written
// before the origin serves its first request and only read afterwards, so it needs no lock.
struct LocalApiHandlers {
  std::vector<LocalApi> handlers;
};

std::optional<LocalReply> ask_local_apis(App& app, const LocalApiRequest& request) {
  const auto slot = app.state<LocalApiHandlers>();
  if (!slot) return std::nullopt;
  for (const auto& handler : slot->handlers) {
    if (auto reply = handler(app, request)) return reply;
  }
  return std::nullopt;
}

std::string_view stream_track_id(std::string_view path) {
  while (path.starts_with(stream_prefix)) path.remove_prefix(stream_prefix.size());
  return path;
}

// Serves a stream from the track's offline copy, which never needs the network.
std::optional<LocalReply> offline_stream(App& app, const WebRequest& request, const std::optional<std::string>& range,
                                         const std::optional<Session>& session) {
  if (request.method != "GET" || !request.path.starts_with(stream_prefix) || !session) return std::nullopt;
  if (request.path_with_query().find("quality=data-saver") != std::string::npos) return std::nullopt;
  const auto file = offline_file_for_track(app, *session, stream_track_id(request.path));
  if (!file) return std::nullopt;
  return serve_local_file(*file, range ? std::optional<std::string_view>(*range) : std::nullopt);
}

// So that no single answer carries more than 4 MiB of a media file.
void cap_media_range(const WebRequest& request, HeaderList& headers) {
  if (!request.path.starts_with(stream_prefix) && !request.path.starts_with(download_prefix)) return;
  for (auto& [name, value] : headers) {
    if (iequals_ascii(name, "range")) {
      value = cap_range_header(value);
      return;
    }
  }
}

// GET answers under /api/ (but not media) are kept per account for use without a connection.
std::optional<std::string> cache_key_of(const WebRequest& request) {
  const std::string& path = request.path;
  if (request.method != "GET" || !path.starts_with("/api/")) return std::nullopt;
  if (path.starts_with(stream_prefix) || path.starts_with(download_prefix)) return std::nullopt;
  return request.path_with_query();
}

// A 401 the service confirms on "/api/me" means the device's sign-in is no longer valid.
void check_sign_in_after_401(App& app, const std::string& base, const WebRequest& request, const Session& session) {
  if (request.path.starts_with("/api/auth/")) return;
  const auto me = server_request(base, "GET", "/api/me", {}, {}, &session);
  // The request may have outlived its sign-in: only the session it was sent with is ended, never
  // one signed in since.
  if (me && me->status == 401) forget_account_if_current(app, session);
}

bool is_json_answer(const ServerAnswer& answer) {
  const auto type = answer.header("content-type");
  return type && type->starts_with("application/json");
}

}  // namespace

void add_local_api(App& app, LocalApi api) {
  auto slot = app.state<LocalApiHandlers>();
  if (!slot) {
    slot = std::make_shared<LocalApiHandlers>();
    app.manage(slot);
  }
  slot->handlers.push_back(std::move(api));
}

LocalReply proxy_route(App& app, const WebRequest& request) {
  const std::string base = server_base_url(app);
  if (auto reply = account_endpoint(app, base, request)) return std::move(*reply);

  const auto session = load_session(app);
  const auto range = parse_range_header(request.headers);
  if (auto reply = ask_local_apis(app, LocalApiRequest{request, range, base, session})) return std::move(*reply);
  if (auto reply = offline_stream(app, request, range, session)) return std::move(*reply);

  HeaderList headers = forward_request_headers(request.headers);
  // Ranged online streams are answered from memory, fetched ahead of the player.
  if (request.method == "GET" && request.path.starts_with(stream_prefix) && !request.query && range) {
    if (auto outcome = media_cache(app).media_stream(base, request.path, headers, session, *range)) {
      if (!*outcome) return error_reply(502, "Could not reach Sonvella. " + outcome->error(), "offline");
      return relay_answer(**outcome, base);
    }
  }
  cap_media_range(request, headers);
  const auto cache_key = cache_key_of(request);
  const Session* token = session ? &*session : nullptr;
  const StreamedBody* streamed = request.streamed_body ? &*request.streamed_body : nullptr;
  auto answer = server_request(base, request.method, request.path_with_query(), headers, streamed ? std::string() : request.body,
                               token, streamed);

  if (answer) {
    if (answer->status == 401 && session) check_sign_in_after_401(app, base, request, *session);
    if (session && cache_key && answer->status == 200 && is_json_answer(*answer))
      store_api_answer(app, *session, *cache_key, answer->body);
    return relay_answer(*answer, base);
  }
  // Only an unreachable service falls back on the stored answer; an error status never does.
  if (session && cache_key) {
    if (auto stored = read_api_answer(app, *session, *cache_key)) {
      LocalReply reply = status_json_reply(200, std::move(*stored));
      reply.headers.emplace_back("X-Sonvella-Offline", "1");
      return reply;
    }
  }
  return error_reply(502, "Could not reach Sonvella. " + answer.error(), "offline");
}

}  // namespace sonvella

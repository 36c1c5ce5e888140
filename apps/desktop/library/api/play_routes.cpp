#include "apps/desktop/library/api/play_routes.h"

#include <string>

#include "apps/desktop/core/text.h"
#include "apps/desktop/library/local_ids.h"
#include "apps/desktop/service/proxy/service_request.h"
#include "apps/desktop/service/proxy/web_request.h"

namespace sonvella {
namespace {

// The page's request with a new path and body sent to the service; its answer as the page gets it.
LocalReply forward_rewritten(const ListingContext& context, const LocalApiRequest& request, const std::string& path,
                             std::string body) {
  const HeaderList headers = forward_request_headers(request.request.headers);
  const Session* token = context.session ? &*context.session : nullptr;
  const auto answer = server_request(context.base, request.request.method, path, headers, std::move(body), token);
  if (!answer) return error_reply(502, "Could not reach Sonvella. " + answer.error(), "offline");
  return relay_answer(*answer, context.base);
}

std::optional<std::string> linked_service_track(const ListingContext& context, std::string_view local_id) {
  return link_track_to_service(load_link_index(context), local_id);
}

}  // namespace

std::optional<LocalReply> local_play_report(const ListingContext& context, const LocalApiRequest& request) {
  const auto body = nlohmann::json::parse(request.request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto id = body.find("trackId");
  if (id == body.end() || !id->is_string() || !is_local_id(id->get<std::string>())) return std::nullopt;
  const auto online = linked_service_track(context, id->get<std::string>());
  if (!online) return json_reply(nlohmann::json{{"ok", true}});
  auto rewritten = body;
  rewritten["trackId"] = *online;
  return forward_rewritten(context, request, request.request.path, compact_json(rewritten));
}

bool is_local_lyrics_path(const std::string& method, const std::vector<std::string_view>& segments) {
  if (segments.size() < 5 || segments[0] != "api" || segments[1] != "library" || segments[2] != "tracks" ||
      segments[4] != "lyrics" || !is_local_id(segments[3]))
    return false;
  if (segments.size() == 5) return method == "GET" || method == "PUT" || method == "DELETE";
  return segments.size() == 6 && segments[5] == "lookup" && method == "POST";
}

std::optional<LocalReply> local_track_lyrics(const ListingContext& context, const LocalApiRequest& request,
                                             const std::vector<std::string_view>& segments) {
  const auto online = linked_service_track(context, segments[3]);
  if (!online) {
    if (request.request.method == "GET") return error_reply(404, "No lyrics for this song yet", "not_found");
    return error_reply(400, "Lyrics are for music in your Kestle. Add this album to the Kestle first.",
                       "not_in_kestle");
  }
  std::string path = "/api/library/tracks/" + encode_path_segment(*online) + "/lyrics";
  if (segments.size() == 6) path += "/lookup";
  return forward_rewritten(context, request, path, request.request.body);
}

}  // namespace sonvella

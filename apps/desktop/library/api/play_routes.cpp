/*
 * Rewrites requests that name local ids so that the service can understand them, using the
 * account's link index to swap each local id for its online one. Play reports carry the id in the
 * JSON body, radios in the query and lyrics in the path, so each has its own rewriting step before
 * the request is sent on. Returning none hands the request back to the router untouched, and that
 * is how requests without a linked local id leave the report and radio functions. Lyrics differ:
 * an unlinked track gets a final answer here. `is_local_lyrics_path` has to hold before
 * `local_track_lyrics` is called.
 */
#include "apps/desktop/library/api/play_routes.h"

#include <string>

#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/service_request.h"
#include "common/text.h"

namespace sonvella {
namespace {

// The page's request with a new path and body sent to the service; its answer as the page gets it.
LocalReply forward_rewritten(const ListingContext& context, const LocalApiRequest& request, const std::string& path,
                             std::string body) {
  const HeaderList headers = forward_request_headers(request.request.headers);
  // Points into the context, which outlives the call; null while signed out.
  const Session* token = context.session ? &*context.session : nullptr;
  const auto answer = server_request(context.base, request.request.method, path, headers, std::move(body), token);
  if (!answer) return error_reply(502, "Could not reach Sonvella. " + answer.error(), "offline");
  return relay_answer(*answer, context.base);
}

std::optional<std::string> linked_service_track(const ListingContext& context, std::string_view local_id) {
  return link_track_to_service(load_link_index(context), local_id);
}

std::optional<std::string> linked_service_album(const LinkIndex& index, std::string_view local_album_id) {
  const auto found = index.links->service_album_by_local.find(local_album_id);
  if (found == index.links->service_album_by_local.end()) return std::nullopt;
  return found->second;
}

// The Kestle id of one radio id of this kind, or none when it stays as it is.
std::optional<std::string> radio_service_id(std::string_view key, std::string_view id, const LinkIndex& index) {
  // An id that isn't local is already in the service's form and goes through as it came.
  if (!is_local_id(id)) return std::nullopt;
  if (key == "album") return linked_service_album(index, id);
  return link_track_to_service(index, id);
}

}  // namespace

std::optional<LocalReply> local_play_report(const ListingContext& context, const LocalApiRequest& request) {
  // With exceptions turned off, a malformed body parses to a discarded value, which fails the
  // object check below and so counts as not handled.
  const auto body = nlohmann::json::parse(request.request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto id = body.find("trackId");
  if (id == body.end() || !id->is_string() || !is_local_id(id->get<std::string>())) return std::nullopt;
  // A play that can't be reported is dropped without a word: the player ignores the outcome, and
  // a failure would only make the router try the local id on the service again.
  const LocalReply dropped = json_reply(nlohmann::json{{"ok", true}});
  const auto online = linked_service_track(context, id->get<std::string>());
  if (!online) return dropped;
  // Edits a copy of the parsed body, so the report's other members reach the service along with
  // the new id.
  auto rewritten = body;
  rewritten["trackId"] = *online;
  auto reply = forward_with_json_type(context, "POST", request.request.path_with_query(), compact_json(rewritten), 200);
  return reply ? std::move(reply) : dropped;
}

// Walks the query piece by piece between "&" signs and copies each piece as it stands unless an id
// in it was replaced. Untouched pieces therefore keep their original escaping, and empty pieces,
// as in "a=1&&b=2", survive.
std::optional<std::string> radio_query_for_service(std::string_view query, const LinkIndex& index) {
  std::string rewritten;
  bool changed = false;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    std::string out(piece);
    // A bare "track" without "=" has no value to look up and is copied unchanged.
    if (equals != std::string_view::npos && (key == "track" || key == "album" || key == "exclude")) {
      // The exclude list is one value of comma-separated track ids.
      const std::string value = decode_query_value(piece.substr(equals + 1));
      std::string ids;
      bool piece_changed = false;
      std::string_view rest = value;
      while (true) {
        // Only `exclude` is split at commas; a `track` or `album` value is looked up whole.
        const auto comma = key == "exclude" ? rest.find(',') : std::string_view::npos;
        const std::string_view id = rest.substr(0, comma);
        // `exclude` holds track ids, so it is looked up as if its key were "track".
        const auto service = radio_service_id(key == "exclude" ? "track" : key, id, index);
        piece_changed = piece_changed || service.has_value();
        // With L1 linked to S1 and L2 unlinked, the list "L1,L2" becomes "S1,L2" before it is
        // encoded again.
        ids += service ? *service : std::string(id);
        if (comma == std::string_view::npos) break;
        ids += ',';
        rest.remove_prefix(comma + 1);
      }
      // The value was decoded for the lookup, so it is encoded again only when something in it
      // changed.
      if (piece_changed) {
        out = std::string(key) + "=" + encode_path_segment(ids);
        changed = true;
      }
    }
    rewritten += out;
    if (amp == std::string_view::npos) break;
    rewritten += '&';
    query.remove_prefix(amp + 1);
  }
  // None, rather than an equal copy of the query, is what tells `local_radio` to decline the
  // request.
  if (!changed) return std::nullopt;
  return rewritten;
}

std::optional<LocalReply> local_radio(const ListingContext& context, const LocalApiRequest& request) {
  if (!request.request.query) return std::nullopt;
  const auto query = radio_query_for_service(*request.request.query, load_link_index(context));
  if (!query) return std::nullopt;
  return forward_rewritten(context, request, request.request.path + "?" + *query, request.request.body);
}

bool is_local_lyrics_path(const std::vector<std::string_view>& segments) {
  // The size check comes first because the indexes up to 4 are read after it. The segments api,
  // library, tracks, a local id and lyrics are the shortest match; anything after them is accepted
  // too.
  return segments.size() >= 5 && segments[0] == "api" && segments[1] == "library" && segments[2] == "tracks" &&
         segments[4] == "lyrics" && is_local_id(segments[3]);
}

// Reads `segments[3]` and starts copying at the sixth segment without checking the size, so it
// must be given only paths that `is_local_lyrics_path` accepts.
std::optional<LocalReply> local_track_lyrics(const ListingContext& context, const LocalApiRequest& request,
                                             const std::vector<std::string_view>& segments) {
  const auto online = linked_service_track(context, segments[3]);
  if (!online) {
    if (request.request.method == "GET") return error_reply(404, "No lyrics for this song yet", "not_found");
    return error_reply(400, "Lyrics are for music in your Kestle. Add this album to the Kestle first.", "local");
  }
  // With exactly five segments this is an empty list, and the path ends at "/lyrics".
  const std::vector<std::string_view> after_lyrics(segments.begin() + 5, segments.end());
  const std::string path =
      "/api/library/tracks/" + encode_path_segment(*online) + "/lyrics" + join_path_segments(after_lyrics);
  return forward_with_json_type(context, request.request.method, path, request.request.body);
}

}  // namespace sonvella

/*
 * Answers the page's API requests that touch music on this computer, either from the library alone
 * or by mixing it into the online service's answers. local_api splits the path, bundles the
 * request's data in a `Call` and walks the route table in order; the first route whose method,
 * pattern and condition all agree decides. An empty reply, from that route or because none
 * matched, means the request isn't answered here. After the action, memory is given back if a
 * value kept between requests had to be made again.
 */
#include "apps/desktop/library/local_api.h"

#include <array>
#include <filesystem>
#include <functional>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/account_links.h"
#include "apps/desktop/library/api/album_art.h"
#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/edit_routes.h"
#include "apps/desktop/library/api/play_routes.h"
#include "apps/desktop/library/database/change_mark.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/merge/annotated_answers.h"
#include "apps/desktop/library/merge/library_search.h"
#include "apps/desktop/library/merge/merged_albums.h"
#include "apps/desktop/library/merge/merged_artist_detail.h"
#include "apps/desktop/library/merge/merged_artists.h"
#include "apps/desktop/library/merge/merged_genres.h"
#include "apps/desktop/library/merge/merged_tracks.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "common/text.h"
#include "platform/free_memory.h"

namespace sonvella {
namespace {

// Holds only references, to the request and to locals of local_api, so it is valid for that one
// request and must not be kept by a handler.
struct Call {
  App& app;
  const LocalApiRequest& request;
  const std::vector<std::string_view>& segments;
  const ListingContext& context;

  const std::string& method() const { return request.request.method; }
  // Counts from "api" as 0: the id is segment 3 in /api/library/albums/{id} and segment 2 in
  // /api/stream/{id}. There is no range check; callers rely on the pattern having matched first.
  std::string_view id(std::size_t index) const { return segments[index]; }
};

enum class Method { get, put, post, patch, del, put_or_post, put_or_delete, any };

struct Route {
  Method method;
  // The literal segments; "{}" stands for any segment, checked by the condition when it must be local.
  std::vector<std::string_view> pattern;
  // Asked after method and pattern have matched, so it may index the segments the pattern names.
  // False moves the search on to the next route, while an empty reply from the action ends it.
  std::function<bool(const Call&)> condition;
  // None means not handled. Every route in the table decides the request once it matches, so a
  // final route that declines is never followed by later routes.
  std::function<std::optional<LocalReply>(const Call&)> action;
};

bool method_matches(Method method, const std::string& text) {
  switch (method) {
    case Method::get: return text == "GET";
    case Method::put: return text == "PUT";
    case Method::post: return text == "POST";
    case Method::patch: return text == "PATCH";
    case Method::del: return text == "DELETE";
    case Method::put_or_post: return text == "PUT" || text == "POST";
    case Method::put_or_delete: return text == "PUT" || text == "DELETE";
    case Method::any: return true;
  }
  return false;
}

// A closed pattern needs exactly its own number of segments, an open-ended one at least that many:
// {"api", "playlists"} left open also matches /api/playlists/p1/tracks. The size test keeps the
// loop inside `segments` too.
bool pattern_matches(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& segments,
                     bool open_ended) {
  if (open_ended ? segments.size() < pattern.size() : segments.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != "{}" && pattern[i] != segments[i]) return false;
  return true;
}

bool signed_in(const Call& call) { return call.context.session.has_value(); }

// Tries the merged page for local and online artists alike. Only a local id without a page becomes
// "not found", since the service can't know it.
std::optional<LocalReply> artist_page(const Call& call) {
  const auto page = merged_artist_detail(call.context, call.id(3));
  if (page) return json_reply(*page);
  if (is_local_id(call.id(3))) return not_in_your_folders();
  return std::nullopt;  // an online artist the service didn't show: its own answer goes through
}

std::optional<LocalReply> local_album_page(const Call& call) {
  return replyJsonOrNotFound(local_album_detail_json(call.context, call.id(3)));
}

// The service's own answer with places added; none lets the router forward the request itself.
auto annotated(Annotation annotate) {
  // Asks the service with the page's own path and query. `annotate` is captured by value because
  // the handler stays in the static table long after this call has returned.
  return [annotate](const Call& call) -> std::optional<LocalReply> {
    const auto answer = fetch_annotated_answer(call.context, call.request.request.path_with_query(), annotate);
    if (!answer) return std::nullopt;
    return json_reply(*answer);
  };
}

// A merged listing for the page's query; it is always answered here.
auto listing(nlohmann::json (*list)(const ListingContext&, const std::optional<std::string>&)) {
  return [list](const Call& call) -> std::optional<LocalReply> {
    return json_reply(list(call.context, call.request.request.query));
  };
}

// Plays an online track from disk when it is linked to a local one: the service's id leads through
// the link index to a track, and that to its file. Each miss on the way returns none, which leaves
// the stream to the service.
std::optional<LocalReply> linked_local_stream(const Call& call) {
  const auto index = load_link_index(call.context);
  const auto track = link_service_to_track(index, call.id(2));
  if (!track) return std::nullopt;
  std::optional<std::string> path;
  {
    // The lock covers only the lookup; the disk check and the serving of the file run without it.
    auto hold = call.context.library->conn.lock();
    path = playable_local_file(hold.db(), *track);
  }
  std::error_code error;
  // A file that has gone since the scan is no error here, because the service still has the track.
  if (!path || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  const auto& range = call.request.range;
  return serve_local_file(*path, range ? std::optional<std::string_view>(*range) : std::nullopt);
}

std::optional<LocalReply> local_art(const Call& call) {
  return local_art_reply(*call.context.library, call.id(2), call.request.request.query, call.context.base,
                         call.context.session);
}

// Serves both download and stream of a local track. The service has no copy to fall back on, so a
// missing path is answered as not found.
std::optional<LocalReply> local_file(const Call& call) {
  std::optional<std::string> path;
  {
    auto hold = call.context.library->conn.lock();
    path = playable_local_file(hold.db(), call.id(2));
  }
  return replyFileOrNotFound(path, call.request.range);
}

// Finds cover choices for a local album by asking the service with words, since the album's local
// id means nothing to it. An album without tracks gives no words to search with and is declined.
std::optional<LocalReply> cover_options(const Call& call) {
  std::vector<TrackRow> rows;
  {
    auto hold = call.context.library->conn.lock();
    rows = album_track_rows(hold.db(), call.id(3));
  }
  if (rows.empty()) return std::nullopt;
  const TrackRow& first = rows.front();
  // "Unknown Artist", in upper or lower case, is a placeholder and would spoil the search, so it
  // is passed on as an empty name.
  const std::string artist = iequals_ascii(first.album_artist, "unknown artist") ? "" : first.album_artist;
  // What the user typed comes first; a missing or blank q falls back to a text made from the
  // album's first track.
  auto text = nonBlank(parse_query_string(call.request.request.query, "q"));
  if (!text) text = trimmed_text(first, artist);
  // Encoded because a title such as "Rock & Roll" would otherwise end the parameter at the
  // ampersand.
  const auto answer = forward_json(call.context.base, call.context.session, "GET",
                                   "/api/cover-options?q=" + encode_path_segment(*text), std::nullopt);
  return replyJsonOrLocalError(answer);
}

// The last resort for requests on local albums and tracks that no earlier route took. They are
// refused here instead of being declined, as the service doesn't know these ids.
std::optional<LocalReply> refusal(const Call&) {
  return local_error_reply("That isn't something Sonvella can do with music on this computer yet");
}

bool local_at(const Call& call, std::size_t index) { return is_local_id(call.id(index)); }
// Serves as the condition of routes below /api/library/albums/{id}, where the id is segment 3.
bool local_album(const Call& call) { return local_at(call, 3); }

// A route of edit_routes.h, which sees only what it needs of the call.
auto edit_route(std::optional<LocalReply> (*route)(const EditRouteCall&)) {
  // The handler builds an `EditRouteCall` for each request, so the route functions don't depend on
  // the `Call` type of this file.
  return [route](const Call& call) { return route(EditRouteCall{call.context, call.request.request, call.segments}); };
}

struct TableRoute {
  Route route;
  bool open_ended = false;  // "segments and more"
};

// The order of the rows is part of the behaviour, because the first full match wins. The two
// open-ended refusals must stay last: placed earlier, they would swallow the edits of local albums
// and tracks. For instance, DELETE on a local album fails the condition of the first row, which
// wants an online id, matches nothing in between and ends at the refusal.
const std::vector<TableRoute>& route_table() {
  // Built on the first request and only read afterwards. The patterns are views of string
  // literals, which live as long as the program. Rows with the same method and pattern are told
  // apart by their conditions: a stream of a local id goes to local_file, one of an online id
  // without a query to linked_local_stream when signed in.
  static const std::vector<TableRoute> table = {
      {{Method::del, {"api", "library", "albums", "{}"}, [](const Call& c) { return signed_in(c) && !local_at(c, 3); },
        edit_route(delete_online_album)}},
      {{Method::get, {"api", "history"}, signed_in, annotated(annotate_history)}},
      {{Method::get, {"api", "stream", "{}"},
        [](const Call& c) { return signed_in(c) && !c.request.request.query && !local_at(c, 2); },
        linked_local_stream}},
      {{Method::get, {"api", "playlists", "{}"}, signed_in, annotated(annotate_playlist_tracks)}},
      {{Method::get, {"api", "library", "albums"}, [](const Call&) { return true; }, listing(merged_albums)}},
      {{Method::get, {"api", "library", "tracks"}, signed_in, listing(merged_tracks)}},
      {{Method::get, {"api", "library", "search"}, signed_in, listing(search_library)}},
      {{Method::get, {"api", "library", "genres"}, signed_in, listing(merged_genres)}},
      {{Method::get, {"api", "library", "artists"}, signed_in, listing(merged_artists)}},
      {{Method::get, {"api", "library", "artists", "{}"}, [](const Call& c) { return signed_in(c) || local_at(c, 3); },
        artist_page}},
      {{Method::get, {"api", "library", "albums", "{}"}, [](const Call& c) { return local_at(c, 3); },
        local_album_page}},
      {{Method::get, {"api", "library", "albums", "{}"}, [](const Call& c) { return signed_in(c) && !local_at(c, 3); },
        annotated(annotate_server_album_detail)}},
      // The lyrics of local tracks (play_routes.h).
      {{Method::any, {"api", "library", "tracks", "{}", "lyrics"},
        [](const Call& c) { return is_local_lyrics_path(c.segments); },
        [](const Call& c) { return local_track_lyrics(c.context, c.request, c.segments); }}, true},
      {{Method::put_or_post, {"api", "playlists"},
        [](const Call& c) { return body_has_local_track_ids(c.request.request.body); },
        edit_route(playlist_with_local_ids)}, true},
      {{Method::get, {"api", "art", "{}"}, [](const Call& c) { return local_at(c, 2); }, local_art}},
      {{Method::get, {"api", "download", "{}"}, [](const Call& c) { return local_at(c, 2); }, local_file}},
      {{Method::get, {"api", "stream", "{}"}, [](const Call& c) { return local_at(c, 2); }, local_file}},
      {{Method::get, {"api", "library", "albums", "{}", "covers"}, [](const Call& c) { return local_at(c, 3); },
        cover_options}},
      {{Method::get, {"api", "library", "albums", "{}", "suggestions"}, local_album, edit_route(album_match_state_reply)}},
      {{Method::put, {"api", "library", "albums", "{}", "art"}, local_album, edit_route(put_album_art)}},
      {{Method::put, {"api", "library", "albums", "{}", "art", "from-release"}, local_album,
        edit_route(album_art_from_release)}},
      {{Method::put, {"api", "library", "albums", "{}", "art", "from-option"}, local_album,
        edit_route(album_art_from_option)}},
      {{Method::post, {"api", "library", "albums", "{}", "match"}, local_album, edit_route(match_album)}},
      {{Method::post, {"api", "library", "albums", "{}", "match", "search"}, local_album, edit_route(search_releases)}},
      {{Method::post, {"api", "library", "albums", "{}", "match", "reject"}, local_album,
        edit_route(album_match_state_reply)}},
      {{Method::post, {"api", "library", "albums", "{}", "match", "find"}, local_album, edit_route(find_releases)}},
      {{Method::post, {"api", "library", "albums", "{}", "match", "undo"}, local_album, edit_route(undo_album_edit)}},
      // The player's play reports of local tracks (play_routes.h).
      {{Method::post, {"api", "plays"}, [](const Call&) { return true; },
        [](const Call& c) { return local_play_report(c.context, c.request); }}},
      // Radios seeded by linked local tracks or albums (play_routes.h).
      {{Method::get, {"api", "radio"},
        [](const Call& c) { return signed_in(c) && c.request.request.query.has_value(); },
        [](const Call& c) { return local_radio(c.context, c.request); }}},
      {{Method::patch, {"api", "library", "albums", "{}"}, local_album, edit_route(patch_local_album)}},
      {{Method::patch, {"api", "library", "tracks", "{}"}, [](const Call& c) { return local_at(c, 3); },
        edit_route(patch_local_track)}},
      {{Method::put_or_delete, {"api", "stars", "{}", "{}"}, [](const Call& c) { return local_at(c, 3); },
        edit_route(star_local_item)}},
      {{Method::any, {"api", "library", "albums", "{}"}, [](const Call& c) { return local_at(c, 3); }, refusal}, true},
      {{Method::any, {"api", "library", "tracks", "{}"}, [](const Call& c) { return local_at(c, 3); }, refusal}, true},
  };
  return table;
}

}  // namespace

// Entry point for one request. None tells the caller that it wasn't answered here.
std::optional<LocalReply> local_api(App& app, const LocalApiRequest& request) {
  auto library = app.state<Library>();
  // While the library isn't open, all requests are declined before any session or cache is
  // touched. The pointer held here also keeps the library alive until the reply is made.
  if (!library) return std::nullopt;
  set_latest_request_session(request.session);
  // A request that may change things, or one from another account, makes the service's
  // listings be asked again.
  server_json_cache_account_seen(request.session, request.base);
  if (request.request.method != "GET") clear_server_json_cache();

  const auto segments = path_segments(request.request.path);
  const ListingContext context{app, library, request.base, request.session};
  const Call call{app, request, segments, context};
  // Method and pattern are tested before the condition, which may index segments that a shorter
  // path wouldn't have.
  for (const auto& [route, open_ended] : route_table()) {
    if (!method_matches(route.method, request.request.method)) continue;
    if (!pattern_matches(route.pattern, segments, open_ended)) continue;
    if (!route.condition(call)) continue;
    // Read before the action so the comparison below can tell whether it made a kept value again.
    // A request served from the values already there leaves the count alone and skips the
    // clean-up.
    const auto made_before = derived_values_made();
    auto reply = route.action(call);
    if (derived_values_made() != made_before) {
      // A value kept between requests was made again, reading every track through the page cache:
      // the cache's pages, what the replaced value held and what making it took go back to the
      // system instead of staying in the program's resident size while it waits.
      {
        auto hold = library->conn.lock();
        (void)hold->exec("PRAGMA shrink_memory");
      }
      // Has to come second: SQLite first hands its pages back to the allocator, and only then can
      // free memory be returned to the system.
      platform::release_free_memory();
    }
    // Returned even when empty, so a route that declines isn't followed by a later one.
    return reply;
  }
  return std::nullopt;
}

}  // namespace sonvella

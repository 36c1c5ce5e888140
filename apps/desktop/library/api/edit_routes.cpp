/*
 * Carries out the edits a page asks for on local albums and tracks, and translates local ids for
 * requests meant for the service. A typical edit changes the files or library first, announces the
 * change, returns a 400 if the edit failed, and otherwise starts a push of the edit and answers
 * with freshly read data. An edit can give an album a new id, so later steps use the id the edit
 * returned where there is one. Library locks are confined to small blocks that end before any
 * network call.
 */
#include "apps/desktop/library/api/edit_routes.h"

#include <algorithm>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/api/release_match.h"
#include "apps/desktop/library/api/tag_edits.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/service_request.h"

namespace sonvella {
namespace {

// The routes here expect at least four path segments; the router has to match the path's shape
// before calling them, since nothing checks the count.
Library& library_of(const EditRouteCall& call) { return *call.context.library; }
std::string album_id(const EditRouteCall& call) { return std::string(call.segments[3]); }

// A body that isn't an object, a missing key and a value that isn't a string all read as empty
// text, so callers can't tell these cases apart.
std::string body_text_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The lock ends with this function, so callers may go on to network calls or take the lock again.
std::optional<nlohmann::json> detail_of(Library& library, std::string_view id) {
  auto hold = library.conn.lock();
  return album_detail(hold.db(), id);
}

// {"album": the album detail, "match": its match state}, or 404 "Not in your folders".
LocalReply local_album_reply(Library& library, std::string_view id) {
  // The detail is read first so that an unknown album ends in a 404 before its match state is
  // asked for.
  auto detail = detail_of(library, id);
  if (!detail) return not_in_your_folders();
  return json_reply(nlohmann::json{{"album", std::move(*detail)}, {"match", album_match_state(library, id)}});
}

// Sets a cover fetched from the service: "library-changed" whether or not the files took it.
std::optional<LocalReply> album_art_from_path(const EditRouteCall& call, const std::string& path) {
  auto bytes = fetch_server_bytes(call.context.base, call.context.session, path);
  if (!bytes) return local_error_reply(bytes.error());
  const std::string id = album_id(call);
  const auto set = set_album_art(library_of(call), id, std::move(*bytes));
  // Sent before the result is tested, so the page refreshes after a failed attempt too.
  emit_library_changed(call.context.app);
  if (!set) return local_error_reply(set.error());
  start_album_edit_push(call.context.app, EditPush{EditPush::Kind::art, nullptr, id});
  return replyJsonField(detail_of(library_of(call), id));
}

std::optional<LocalReply> find_with(const EditRouteCall& call, const std::optional<std::string>& query) {
  // The release search is built from the album's own rows, so an album without rows is answered
  // here and the service isn't asked. A `query` of none leaves the search to those rows.
  const auto rows = album_rows(library_of(call), album_id(call));
  if (rows.empty()) return not_in_your_folders();
  return replyJsonOrLocalError(forward_json(call.context.base, call.context.session, "POST",
                                            "/api/metadata/releases/find", release_find_body(rows, query)));
}

}  // namespace

std::optional<LocalReply> delete_online_album(const EditRouteCall& call) {
  auto reply = forward_with_json_type(call.context, "DELETE", call.request.path_with_query(), call.request.body);
  if (!reply) return std::nullopt;
  // Local links are dropped only after the service confirms the deletion with a 2xx; after a
  // refusal they stay, and the refusal is relayed to the page.
  if (reply->status >= 200 && reply->status <= 299) {
    unlink_online_album(library_of(call), *call.context.session, call.segments[3]);
    emit_library_changed(call.context.app);
  }
  return reply;
}

std::optional<LocalReply> playlist_with_local_ids(const EditRouteCall& call) {
  auto body = wrap_json_value(call.request.body);
  // Not a JSON object: returning none lets the router forward the request as it came.
  if (!body.is_object()) return std::nullopt;
  const auto index = load_link_index(call.context);
  nlohmann::json ids = nlohmann::json::array();
  if (const auto found = body.find("trackIds"); found != body.end() && found->is_array()) {
    for (const auto& element : *found) {
      // Entries that aren't strings are left out of the forwarded list.
      if (!element.is_string()) continue;
      const auto& id = element.get_ref<const std::string&>();
      if (!is_local_id(id)) {
        ids.push_back(id);
        continue;
      }
      // One local song without an online counterpart rejects the whole request before anything is
      // sent, so a playlist is never saved with songs silently missing. With a linked to 7, the
      // list [a, 9] goes out as [7, 9], in the same order.
      const auto online = link_track_to_service(index, id);
      if (!online)
        return error_reply(400, "Playlists hold songs in your Kestle. Add these songs to your Kestle first.",
                           "not_in_kestle");
      ids.push_back(*online);
    }
  }
  // Only the ids are replaced; the other members of the body go on as the page sent them.
  body["trackIds"] = std::move(ids);
  return forward_with_json_type(call.context, call.request.method, call.request.path_with_query(), compact_json(body));
}

std::optional<LocalReply> album_match_state_reply(const EditRouteCall& call) {
  return json_reply(album_match_state(library_of(call), album_id(call)));
}

std::optional<LocalReply> put_album_art(const EditRouteCall& call) {
  const std::string id = album_id(call);
  if (auto set = set_album_art(library_of(call), id, call.request.body); !set) return local_error_reply(set.error());
  start_album_edit_push(call.context.app, EditPush{EditPush::Kind::art, nullptr, id});
  // The tracks may sit under a new album id now; a raw cover upload tells the page nothing.
  std::string shown = id;
  if (const auto rows = album_rows(library_of(call), id); !rows.empty()) shown = rows.front().album_id;
  return replyJsonField(detail_of(library_of(call), shown));
}

std::optional<LocalReply> album_art_from_release(const EditRouteCall& call) {
  const auto body = wrap_json_value(call.request.body);
  // The release id comes from the page, so it is encoded to stay a single path segment.
  return album_art_from_path(
      call, "/api/metadata/releases/" + encode_path_segment(body_text_member(body, "releaseMbid")) + "/cover");
}

std::optional<LocalReply> album_art_from_option(const EditRouteCall& call) {
  const auto body = wrap_json_value(call.request.body);
  return album_art_from_path(call, "/api/cover-options/full?source=" +
                                       encode_path_segment(body_text_member(body, "source")) +
                                       "&key=" + encode_path_segment(body_text_member(body, "key")));
}

std::optional<LocalReply> match_album(const EditRouteCall& call) {
  Library& library = library_of(call);
  const std::string id = album_id(call);
  const auto rows = album_rows(library, id);
  if (rows.empty()) return not_in_your_folders();
  const auto request_body = wrap_json_value(call.request.body);
  const std::string release = body_text_member(request_body, "releaseMbid");
  auto plan_body = release_plan_body(rows);
  plan_body["releaseMbid"] = release;
  // Null unless a track has a genre; the loop takes the first one in row order.
  plan_body["genre"] = nullptr;
  for (const auto& row : rows)
    if (row.genre) {
      plan_body["genre"] = *row.genre;
      break;
    }
  const auto plan = forward_json(call.context.base, call.context.session, "POST", "/api/metadata/releases/plan",
                                 plan_body);
  if (!plan) return local_error_reply(plan.error());
  CoverBytes cover;
  const bool has_art = std::any_of(rows.begin(), rows.end(), [](const TrackRow& row) { return row.has_art; });
  // A cover is fetched only if no track has art and the plan says there is one, so a match doesn't
  // replace existing art. Comparing with `true` as JSON makes a missing or non-boolean "hasCover"
  // count as no.
  if (!has_art && plan->is_object() && plan->value("hasCover", nlohmann::json()) == true) {
    std::string candidate;
    if (const auto found = plan->find("candidate"); found != plan->end()) candidate = body_text_member(*found, "releaseMbid");
    auto bytes = fetch_server_bytes(call.context.base, call.context.session,
                                    "/api/metadata/releases/" + encode_path_segment(candidate) + "/cover");
    // A failed download leaves `cover` empty and the match goes on without it.
    if (bytes) cover = std::make_shared<const std::string>(std::move(*bytes));
  }
  const auto matched = apply_release_match(library, id, *plan, cover);
  emit_library_changed(call.context.app);
  if (!matched) return local_error_reply(matched.error());
  // From here on the id returned by the match is used, as the album may have moved to a new one.
  // The push also carries the release the page chose.
  start_album_edit_push(call.context.app, EditPush{EditPush::Kind::match, nullptr, *matched, {}, release});
  return local_album_reply(library, *matched);
}

std::optional<LocalReply> search_releases(const EditRouteCall& call) {
  return find_with(call, body_text_member(wrap_json_value(call.request.body), "query"));
}

std::optional<LocalReply> find_releases(const EditRouteCall& call) { return find_with(call, std::nullopt); }

std::optional<LocalReply> undo_album_edit(const EditRouteCall& call) {
  Library& library = library_of(call);
  std::vector<std::string> ids;
  // Track ids are gathered before the undo, because the undo works on tracks and may change the
  // album id they are found under.
  for (const auto& row : album_rows(library, album_id(call))) ids.push_back(row.id);
  const auto restored = undo_edit(library, ids);
  emit_library_changed(call.context.app);
  if (!restored) return local_error_reply(restored.error());
  // The album is found again through one of its tracks: the first restored one, or the first of
  // the tracks asked for if the undo restored none.
  const std::string reference = !restored->empty() ? restored->front() : (ids.empty() ? std::string() : ids.front());
  start_album_edit_push(call.context.app,
                        EditPush{EditPush::Kind::undo, nullptr, album_id_of_track(library, reference)});
  return local_album_reply(library, album_id_of_track(library, reference));
}

std::optional<LocalReply> patch_local_album(const EditRouteCall& call) {
  const auto body = wrap_json_value(call.request.body);
  const auto edited = edit_album_tags(library_of(call), album_id(call), body);
  emit_library_changed(call.context.app);
  if (!edited) return local_error_reply(edited.error());
  start_album_edit_push(call.context.app, EditPush{EditPush::Kind::album_tags, body, *edited});
  // Read under the id the edit returned, since new tags can move the album away from the id in the
  // path.
  return replyJsonOrNotFound(detail_of(library_of(call), *edited));
}

std::optional<LocalReply> patch_local_track(const EditRouteCall& call) {
  const auto body = wrap_json_value(call.request.body);
  const std::string track_id(call.segments[3]);
  const auto edited = edit_track_tags(library_of(call), track_id, body);
  emit_library_changed(call.context.app);
  if (!edited) return local_error_reply(edited.error());
  start_album_edit_push(call.context.app, EditPush{EditPush::Kind::track_tags, body, {}, track_id});
  // Declared outside the block so that the rows outlive the lock, which is held for the query
  // only.
  std::vector<TrackRow> rows;
  {
    auto hold = library_of(call).conn.lock();
    rows = query_tracks(hold.db(), "WHERE id = ?1", {track_id});
  }
  if (rows.empty()) return not_in_your_folders();
  return json_reply(track_json(rows.front()));
}

std::optional<LocalReply> star_local_item(const EditRouteCall& call) {
  Library& library = library_of(call);
  const std::string_view kind = call.segments[2];
  const std::string id(call.segments[3]);
  // PUT sets the star; any other method, in practice DELETE, removes it.
  const bool starred = call.request.method == "PUT";
  std::expected<void, std::string> outcome;
  {
    auto hold = library.conn.lock();
    outcome = set_star(hold.db(), id, starred);
  }
  // The linked online item gets the same star, whatever happened here.
  std::optional<std::string> online;
  // Tracks go through the link index, albums through the online album their rows share. Other
  // kinds have no online counterpart here, so only the local star changes.
  if (kind == "track") {
    online = link_track_to_service(load_link_index(call.context), id);
  } else if (kind == "album" && call.context.session) {
    auto hold = library.conn.lock();
    online = shared_online_album_id(hold.db(), *call.context.session, album_track_rows(hold.db(), id));
  }
  if (online) {
    const auto& session = call.context.session;
    (void)server_request(call.context.base, call.request.method,
                         "/api/stars/" + std::string(kind) + "/" + encode_path_segment(*online), {}, {},
                         session ? &*session : nullptr);
  }
  return replyOkOrLocalError(outcome);
}

}  // namespace sonvella

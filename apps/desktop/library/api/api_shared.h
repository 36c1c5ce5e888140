// Small functions the local library API's routes share: asking the service on the page's behalf,
// query text, request bodies, link lookups, and turning outcomes into replies.
#pragma once
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;
struct Library;

// The signed-in account's links as library.db holds them: built once after each change of the
// database and shared, read-only, by the requests that need them.
struct AccountLinks {
  std::map<std::string, std::string, std::less<>> service_of_track;  // local track id -> online track id
  std::map<std::string, std::string, std::less<>> track_of_service;  // online track id -> local track id
  // Online album id -> distinct online tracks of it that local tracks are linked to.
  std::map<std::string, std::uint64_t, std::less<>> linked_tracks_by_album;
  std::map<std::string, std::string, std::less<>> service_album_by_local;  // the smallest linked online album
};

// The links between local and online tracks of the signed-in account, for one request.
struct LinkIndex {
  std::shared_ptr<const AccountLinks> links = std::make_shared<const AccountLinks>();  // never null
  std::vector<OfflineAlbum> offline_albums;  // the account's offline copies, read once per request
  std::set<std::string, std::less<>> offline_album_ids;  // saved offline on this computer
  std::set<std::string, std::less<>> offline_track_ids;
};
std::optional<std::string> link_track_to_service(const LinkIndex& index, std::string_view local_track_id);
std::optional<std::string> link_service_to_track(const LinkIndex& index, std::string_view service_track_id);

// JSON to the service (content-type application/json; body compact, or empty without one). The
// 2xx answer's JSON (null when it isn't JSON); else its "error" text or "Sonvella said no"; or the
// request's own failure text. Blocks on the network; the caller holds no lock.
std::expected<nlohmann::json, std::string> forward_json(const std::string& base, const std::optional<Session>& session,
                                                        const std::string& method, const std::string& path,
                                                        const std::optional<nlohmann::json>& body);
// The body of a 200 answer to a GET; else its "error" text or "No image", or the failure text.
std::expected<std::string, std::string> fetch_server_bytes(const std::string& base,
                                                           const std::optional<Session>& session,
                                                           const std::string& path);

// One query value: "+" as space and valid %XX decoded, invalid UTF-8 replaced.
std::string decode_query_value(std::string_view raw);
// The first "key=value" piece's value, "+" as space and valid %XX decoded, invalid UTF-8 replaced.
std::optional<std::string> parse_query_string(const std::optional<std::string>& query, std::string_view key);

// Compact JSON, invalid UTF-8 replaced rather than failing.
std::string compact_json(const nlohmann::json& value);

LocalReply json_reply(const nlohmann::json& value);
LocalReply local_error_reply(std::string_view text);  // 400, code "local"
LocalReply not_in_your_folders();                     // 404 "Not in your folders", code "not_found"
LocalReply replyJsonOrNotFound(const std::optional<nlohmann::json>& value);
LocalReply replyJsonField(const std::optional<nlohmann::json>& value);
LocalReply replyJsonOrLocalError(const std::expected<nlohmann::json, std::string>& value);
LocalReply replyOkOrLocalError(const std::expected<void, std::string>& outcome);
LocalReply replyFileOrNotFound(const std::optional<std::string>& path, const std::optional<std::string>& range);

// None for none, empty or white space only; any other text unchanged.
std::optional<std::string> nonBlank(const std::optional<std::string>& text);
// True when the body is a JSON object whose "trackIds" array holds a local id.
bool body_has_local_track_ids(std::string_view body);
// The body as JSON, or null.
nlohmann::json wrap_json_value(std::string_view body);
// "artist album" trimmed of white space at both ends.
std::string trimmed_text(const TrackRow& row, std::string_view artist);

// Built once per request and handed to every listing operation.
struct ListingContext {
  App& app;
  std::shared_ptr<Library> library;
  std::string base;
  std::optional<Session> session;
};

// The links of the context's account (none while signed out). Takes the library lock.
LinkIndex load_link_index(const ListingContext& context);

// The page's request sent on to the service with "content-type: application/json" as its one
// extra header, and the service's answer relayed: its status when it is one (else `other_status`)
// and its body unchanged. None when no answer came, so that the caller decides what the page gets
// (the router forwards the request itself and applies its offline handling). Blocks on the
// network; the caller holds no lock.
std::optional<LocalReply> forward_with_json_type(const ListingContext& context, const std::string& method,
                                                 const std::string& path, std::string body,
                                                 std::uint16_t other_status = 502);

// The path without its leading "/" characters, split at every "/"; empty segments are kept.
std::vector<std::string_view> path_segments(std::string_view path);

}  // namespace sonvella

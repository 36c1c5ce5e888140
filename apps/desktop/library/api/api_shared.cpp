/*
 * Turns requests and outcomes of the local library API into service calls and replies. Text read
 * as JSON goes through one parser that doesn't throw, so malformed input becomes null and callers
 * test the shape before using it. `forward_json` and `fetch_server_bytes` hand back a value or an
 * error text, which the reply builders can map to 200, 400 or 404. Link lookups read an index that
 * has to be loaded first.
 */
#include "apps/desktop/library/api/api_shared.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/account_links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/service_request.h"
#include "common/text.h"

namespace sonvella {
namespace {

// The `false` turns parse exceptions off: bad text gives a discarded value, swapped here for an
// ordinary null that can be tested and written out. A body of literal `null` therefore looks the
// same to callers as invalid JSON.
nlohmann::json parse_or_null(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// -1 marks a character that is no hex digit, so test for >= 0 before using the result; 'b' and 'B'
// both give 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Collects bytes first and checks UTF-8 only at the end, because one character may be spread over
// several escapes: "%C3%A9" is valid only as a pair.
std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      // Two digits make one byte: %2F is 2 * 16 + 15 = 47, a slash. The extra step of 2 skips the
      // digits. A cut-off or invalid escape, such as "%4" at the end or "%zz", falls to the last
      // branch and keeps its percent sign.
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return is_valid_utf8(bytes) ? bytes : encode_utf8(decode_utf8_lossy(bytes));
}

std::optional<std::string> link_track_to_service(const LinkIndex& index, std::string_view local_track_id) {
  const auto found = index.links->service_of_track.find(local_track_id);
  if (found == index.links->service_of_track.end()) return std::nullopt;
  // The id is copied out, so it stays valid after the index is gone and callers may pass a
  // temporary index.
  return found->second;
}

std::optional<std::string> link_service_to_track(const LinkIndex& index, std::string_view service_track_id) {
  const auto found = index.links->track_of_service.find(service_track_id);
  if (found == index.links->track_of_service.end()) return std::nullopt;
  return found->second;
}

std::expected<nlohmann::json, std::string> forward_json(const std::string& base, const std::optional<Session>& session,
                                                        const std::string& method, const std::string& path,
                                                        const std::optional<nlohmann::json>& body) {
  const HeaderList headers{{"content-type", "application/json"}};
  auto answer = server_request(base, method, path, headers, body ? compact_json(*body) : std::string(),
                               session ? &*session : nullptr);
  if (!answer) return std::unexpected(answer.error());
  // Parsed before the status is tested, because a refusal's body may hold the text to show: a 409
  // with {"error":"Taken"} returns "Taken", while an HTML error page parses to null and gets the
  // fixed text.
  auto value = parse_or_null(answer->body);
  if (answer->status >= 200 && answer->status <= 299) return value;
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(std::string("Sonvella said no"));
}

std::optional<LocalReply> forward_with_json_type(const ListingContext& context, const std::string& method,
                                                 const std::string& path, std::string body,
                                                 std::uint16_t other_status) {
  const auto& session = context.session;
  auto answer = server_request(context.base, method, path, {{"content-type", "application/json"}}, std::move(body),
                               session ? &*session : nullptr);
  if (!answer) return std::nullopt;
  // A status outside 100 to 999, such as 0, is replaced by `other_status`. A 404 or 500 from the
  // service is still an answer and is relayed with its body.
  const std::uint16_t status = answer->status >= 100 && answer->status <= 999 ? answer->status : other_status;
  return status_json_reply(status, std::move(answer->body));
}

std::expected<std::string, std::string> fetch_server_bytes(const std::string& base,
                                                           const std::optional<Session>& session,
                                                           const std::string& path) {
  auto answer = server_request(base, "GET", path, {}, {}, session ? &*session : nullptr);
  if (!answer) return std::unexpected(answer.error());
  // Stricter than `forward_json`: a 204 or 206 counts as a failure here.
  if (answer->status == 200) return std::move(answer->body);
  const auto value = parse_or_null(answer->body);
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(std::string("No image"));
}

std::optional<std::string> parse_query_string(const std::optional<std::string>& query, std::string_view key) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  // Takes one piece per round. For "a=1&b=x+y" and key "b", the piece "a=1" doesn't match, the
  // rest becomes "b=x+y", and "x y" is returned. Keys are compared undecoded, and a piece without
  // "=" never matches.
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == key)
      return decode_query_value(piece.substr(equals + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::string compact_json(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line. Without the replace handler, `dump` throws on a
  // string with invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LocalReply json_reply(const nlohmann::json& value) { return status_json_reply(200, compact_json(value)); }

LocalReply local_error_reply(std::string_view text) { return error_reply(400, text, "local"); }

LocalReply not_in_your_folders() { return error_reply(404, "Not in your folders", "not_found"); }

LocalReply replyJsonOrNotFound(const std::optional<nlohmann::json>& value) {
  return value ? json_reply(*value) : not_in_your_folders();
}

LocalReply replyJsonField(const std::optional<nlohmann::json>& value) {
  // Two kinds of miss: no value at all is a 404, but a value without "album" is a 200 whose body
  // is JSON null.
  if (!value) return not_in_your_folders();
  if (!value->is_object() || !value->contains("album")) return json_reply(nullptr);
  return json_reply(value->at("album"));
}

LocalReply replyJsonOrLocalError(const std::expected<nlohmann::json, std::string>& value) {
  return value ? json_reply(*value) : local_error_reply(value.error());
}

LocalReply replyOkOrLocalError(const std::expected<void, std::string>& outcome) {
  return outcome ? json_reply(nlohmann::json{{"ok", true}}) : local_error_reply(outcome.error());
}

LocalReply replyFileOrNotFound(const std::optional<std::string>& path, const std::optional<std::string>& range) {
  if (!path) return not_in_your_folders();
  return serve_local_file(*path, range ? std::optional<std::string_view>(*range) : std::nullopt);
}

std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text || trim_unicode_space(*text).empty()) return std::nullopt;
  return text;
}

bool body_has_local_track_ids(std::string_view body) {
  const auto value = parse_or_null(body);
  if (!value.is_object()) return false;
  const auto ids = value.find("trackIds");
  if (ids == value.end() || !ids->is_array()) return false;
  for (const auto& id : *ids)
    if (id.is_string() && is_local_id(id.get_ref<const std::string&>())) return true;
  return false;
}

nlohmann::json wrap_json_value(std::string_view body) { return parse_or_null(body); }

std::string trimmed_text(const TrackRow& row, std::string_view artist) {
  const std::string joined = std::string(artist) + " " + row.album;
  return std::string(trim_unicode_space(joined));
}

// "/api/stars/track/x" gives api, stars, track, x, which is why the edit routes read fixed
// positions 2 and 3. A trailing slash adds an empty last segment, and an empty path gives one
// empty segment. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> path_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

LinkIndex load_link_index(const ListingContext& context) {
  LinkIndex index;
  // Signed out, the index keeps its default empty link table, so lookups simply find nothing.
  if (!context.session) return index;
  {
    // The inner block releases the library lock before the offline copies are read.
    auto hold = context.library->conn.lock();
    index.links = account_links(hold.db(), account_key(*context.session));
  }
  index.offline_albums = read_offline_albums(context.app, *context.session);
  for (const auto& album : index.offline_albums) {
    index.offline_album_ids.insert(album.album_id);
    for (const auto& [track, path] : album.tracks) index.offline_track_ids.insert(track);
  }
  return index;
}

}  // namespace sonvella

// What makes a request acceptable to the user's own server: the path and query to ask for (with
// Subsonic's token parameters), the token's salt, and Jellyfin's "MediaBrowser" authorization value.
// All pure apart from the random source and the environment; any thread, no locks.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/service/local_reply.h"

namespace sonvella {

inline constexpr std::string_view subsonic_protocol_version = "1.16.1";
inline constexpr std::string_view subsonic_client_name = "sonvella";

// The page's "/own/…" path with its query as the own server's path and query: dot segments
// resolved and the path percent-encoded as a browser would, the query re-encoded as a form, and
// for Subsonic u, t = md5(secret + salt) and s ahead of the page's pairs. Never fails: text that
// isn't a URL path comes back as it is, without parameters.
std::string own_target_url(OwnServerKind kind, std::string_view path_and_query, std::string_view username,
                           std::string_view secret, std::string_view salt);

// 16 lower-case hexadecimal digits from the operating system's random source.
std::string random_salt();

// `MediaBrowser Client="Sonvella", Device="…", DeviceId="…", Version="…"[, Token="…"]`, each value
// percent-escaped; no Token field when the token is absent or empty.
std::string media_server_auth_header(std::string_view device_id, std::optional<std::string_view> token);

// The single header "accept: application/json".
HeaderList json_accept_headers();

// application/x-www-form-urlencoded: letters, digits and *-._ as they are, blank as "+", every
// other byte as %XX.
std::string form_encode(std::string_view text);

}  // namespace sonvella

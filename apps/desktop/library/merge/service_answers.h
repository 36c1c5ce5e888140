// The short-lived cache of the service's JSON answers that the merged listings read (15 s per
// path and account), the stored offline copy when the service can't be reached, and the building
// of a service path from the page's own query.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

using QueryReplacements = std::vector<std::pair<std::string, std::string>>;

// The parsed answer to a GET of `path` for the context's account: a fresh cached copy, else the
// service's 200 answer (kept on disk for use without a connection), else the stored copy when the
// service can't be reached. None while signed out, for any other status, or for a body that isn't
// JSON. Blocks on the network without holding any lock; any thread.
std::optional<nlohmann::json> fetch_server_json(const ListingContext& context, const std::string& path);

// Empties the cache. An answer whose request started before this call is never put in afterwards.
void clear_server_json_cache();

// Called with every local API request's account: when it isn't the previous request's (a sign-in,
// a sign-out, another service address), the cache is emptied.
void server_json_cache_account_seen(const std::optional<Session>& session, std::string_view base);

// The clock the cache ages its entries by; tests give their own. None restores the steady clock.
void set_server_json_clock(std::function<std::chrono::steady_clock::time_point()> clock);

// One part of the page's query as the service gets it: none for an empty part, a "place=" part or
// a replaced key's part; "from=computer" becomes "from=all"; anything else unchanged.
std::optional<std::string> rewrite_query_part(std::string_view part, const QueryReplacements& replacements);
// `path`, "?", the rewritten parts and "key=value" for each replacement with a value, joined by "&";
// the path alone when nothing remains.
std::string server_path_with_query(std::string_view path, const std::optional<std::string>& query,
                                   const QueryReplacements& replacements);

// One page of the service's track listing: at most 500 tracks from `offset`.
std::optional<nlohmann::json> fetch_server_tracks_page(const ListingContext& context,
                                                       const std::optional<std::string>& query, std::uint64_t offset);

}  // namespace sonvella

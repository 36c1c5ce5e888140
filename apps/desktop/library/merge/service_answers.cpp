#include "apps/desktop/library/merge/service_answers.h"

#include <map>
#include <mutex>

#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/stored_answers.h"

namespace sonvella {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
constexpr auto fresh_for = std::chrono::seconds(15);

struct Entry {
  TimePoint put_in;
  nlohmann::json answer;
};

// Keyed by the account (its key names the normalised service address and the user) and the path,
// so that one account's online library is never listed for another.
struct ServerJsonCache {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Entry> entries;
  std::uint64_t generation = 0;  // counts the clears, so an answer older than the last one is dropped
  std::function<TimePoint()> clock;
  std::optional<std::string> last_account;  // of the latest request; none when signed out
};

ServerJsonCache& cache() {
  static ServerJsonCache instance;
  return instance;
}

TimePoint now(ServerJsonCache& c) { return c.clock ? c.clock() : std::chrono::steady_clock::now(); }

std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

void clear_server_json_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
  ++c.generation;
}

void server_json_cache_account_seen(const std::optional<Session>& session, std::string_view base) {
  std::optional<std::string> account;
  if (session) account = account_key(*session) + " " + normalize_server_url(base);
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (account == c.last_account) return;
  c.last_account = std::move(account);
  c.entries.clear();
  ++c.generation;
}

void set_server_json_clock(std::function<TimePoint()> clock) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.clock = std::move(clock);
}

std::optional<nlohmann::json> fetch_server_json(const ListingContext& context, const std::string& path) {
  // Signed out, nothing is listed from the service, not even an answer cached a moment ago.
  if (!context.session) return std::nullopt;
  const Session& session = *context.session;
  // The account key covers the session's own server; the address in effect is added, so that a
  // changed service address never serves the other address's answers.
  const auto key = std::pair(account_key(session) + " " + normalize_server_url(context.base), path);
  auto& c = cache();
  std::uint64_t generation;
  {
    std::lock_guard lock(c.mutex);
    const auto found = c.entries.find(key);
    if (found != c.entries.end() && now(c) - found->second.put_in < fresh_for) return found->second.answer;
    generation = c.generation;
  }

  std::optional<nlohmann::json> answer;
  const auto reply = server_request(context.base, "GET", path, {}, {}, &session);
  if (!reply) {
    const auto stored = read_api_answer(context.app, session, path);
    if (stored) answer = parse_json(*stored);
  } else if (reply->status == 200) {
    // Parsed first: a 200 that isn't JSON never replaces the last good copy on disk.
    answer = parse_json(reply->body);
    if (answer) store_api_answer(context.app, session, path, reply->body);
  }
  if (!answer) return std::nullopt;

  std::lock_guard lock(c.mutex);
  if (c.generation == generation) c.entries.insert_or_assign(key, Entry{now(c), *answer});
  return answer;
}

std::optional<std::string> rewrite_query_part(std::string_view part, const QueryReplacements& replacements) {
  if (part.empty() || part.starts_with("place=")) return std::nullopt;
  for (const auto& [name, value] : replacements)
    if (part.starts_with(name + "=")) return std::nullopt;
  if (part == "from=computer") return std::string("from=all");
  return std::string(part);
}

std::string server_path_with_query(std::string_view path, const std::optional<std::string>& query,
                                   const QueryReplacements& replacements) {
  std::vector<std::string> parts;
  std::string_view rest = query ? std::string_view(*query) : std::string_view();
  while (true) {
    const auto amp = rest.find('&');
    if (auto part = rewrite_query_part(rest.substr(0, amp), replacements)) parts.push_back(std::move(*part));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  for (const auto& [name, value] : replacements)
    if (!value.empty()) parts.push_back(name + "=" + value);
  std::string out(path);
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "?" : "&") + parts[i];
  return out;
}

std::optional<nlohmann::json> fetch_server_tracks_page(const ListingContext& context,
                                                       const std::optional<std::string>& query, std::uint64_t offset) {
  return fetch_server_json(context, server_path_with_query("/api/library/tracks", query,
                                                           {{"limit", "500"}, {"offset", std::to_string(offset)}}));
}

}  // namespace sonvella

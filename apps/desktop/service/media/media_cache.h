// The media cache for online streams: fetches each stream from the service in growing byte ranges
// on threads of their own, keeps the ranges in memory (three streams, about 24 MiB each) and
// answers the player's range requests from memory, reading ahead of it.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;

inline constexpr std::size_t media_streams_kept = 3;
inline constexpr std::uint64_t media_largest_answer = 4194304;
inline constexpr std::uint64_t media_first_fetch = 262144;
inline constexpr std::uint64_t media_next_fetch_at_start = 524288;
inline constexpr std::uint64_t media_largest_fetch = 4194304;
inline constexpr std::uint64_t media_read_ahead_reach = 8388607;
inline constexpr std::uint64_t media_data_kept = 25165824;

// One "bytes=S-E" or "bytes=S-" range; `end` is none for an open range (not yet capped).
struct MediaRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool operator==(const MediaRange&) const = default;
};
// None when the value isn't exactly one range with a start (suffix ranges, lists, other units).
std::optional<MediaRange> read_media_range(std::string_view value);

// What a fetch or a waiting request ends with: the service's answer or a failure text.
using MediaOutcome = std::expected<ServerAnswer, std::string>;
// Sends one ranged GET to the service; `server_request` outside tests. Runs on a fetch thread.
using MediaFetcher = std::function<MediaOutcome(const std::string& base, const std::string& path,
                                                const HeaderList& headers, const std::optional<Session>& session)>;

// Thread-safe: one lock guards every stream, segment and fetch; it is never held while the
// service is asked or while a request waits for a fetch. Fetch threads keep the shared state alive,
// so the cache may be destroyed while they run.
class MediaCache {
 public:
  explicit MediaCache(MediaFetcher fetcher = {});

  // None: not handled (the caller forwards the request itself). Otherwise an answer to relay
  // (normally 206 from memory) or the failure text of an unreachable service. Blocks until it can
  // answer. Any request thread.
  std::optional<MediaOutcome> media_stream(const std::string& base, const std::string& path,
                                           const HeaderList& headers, const std::optional<Session>& session,
                                           std::string_view range_text);
  // Drops every stream; fetches in flight run on and still wake whoever waits for them.
  void clear_media_cache();

  // For tests and shutdown: blocks until no fetch thread is running.
  void wait_for_fetches() const;
  // The streams held, in the order of creation.
  std::vector<std::string> stream_keys() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The program's one media cache.
MediaCache& media_cache(App& app);

}  // namespace sonvella

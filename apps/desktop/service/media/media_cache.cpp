/*
 * Keeps recent stretches of media streams in memory and answers range requests from them. A
 * request looks up its stream under the cache lock, answers if the bytes are there, and otherwise
 * joins or starts a fetch and waits for it with the lock released. Each fetch runs on a detached
 * thread, which stores its segment, wakes the waiting requests and lets them look again. An answer
 * that can't be stored goes to one waiter instead. Reading on in sequence makes fetches grow, and
 * a seek makes them small again.
 */
#include "apps/desktop/service/media/media_cache.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "common/text.h"

namespace sonvella {
namespace {

// Not changed once it is in an entry. Segments may overlap, and `data` begins at the byte `start`
// of the stream.
struct MediaSegment {
  HeaderList headers;
  std::string data;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// One fetch in flight, shared by the stream, its thread and every request waiting for it.
struct MediaFetch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::mutex done_mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::mutex outcome_mutex;
  std::optional<MediaOutcome> outcome;  // taken by one waiting request only
};

struct MediaStreamEntry {
  std::string key;
  std::optional<std::uint64_t> total;
  std::vector<std::shared_ptr<const MediaSegment>> segments;
  std::vector<std::shared_ptr<MediaFetch>> fetches;
  std::uint64_t last_use = 0;  // a tick of the cache's own monotonic counter
  std::uint64_t next_fetch_size = media_next_fetch_at_start;
};

// The whole trimmed text must be digits: "12x", "-5", an empty text and a number beyond 64 bits
// all give none.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes S-E/T" of a 206 answer; T "*" or anything unreadable gives none.
struct ContentRange {
  std::uint64_t start, end, total;
};
// "bytes 0-99/1000" gives 0, 99 and 1000. The order of the numbers isn't checked here; the caller
// compares the start with what it asked for.
std::optional<ContentRange> read_content_range(std::string_view value) {
  value = trim_unicode_space(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto start = read_decimal(value.substr(0, dash));
  const auto end = read_decimal(value.substr(dash + 1, slash - dash - 1));
  const auto total = read_decimal(value.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

std::uint64_t doubled_fetch_size(std::uint64_t size) { return std::min(size * 2, media_largest_fetch); }

// The segment holding `position` that reaches furthest, or null.
const MediaSegment* furthest_holding(const MediaStreamEntry& entry, std::uint64_t position) {
  const MediaSegment* best = nullptr;
  for (const auto& segment : entry.segments)
    if (segment->start <= position && position <= segment->end && (!best || segment->end > best->end))
      best = segment.get();
  return best;
}

// The end of the contiguous data from `start`, or none when nothing holds `start`.
std::optional<std::uint64_t> run_end(const MediaStreamEntry& entry, std::uint64_t start) {
  const MediaSegment* segment = furthest_holding(entry, start);
  if (!segment) return std::nullopt;
  std::uint64_t end = segment->end;
  while (const MediaSegment* next = furthest_holding(entry, end + 1)) end = next->end;
  return end;
}

// With the position at 500, a segment ending at 100 is 400 away, while one starting at 900 counts
// as 100. Data behind the listener is therefore dropped before data equally far ahead.
std::uint64_t distance_from(const MediaSegment& segment, std::uint64_t position) {
  if (segment.end < position) return position - segment.end;
  if (segment.start >= position) return (segment.start - position) / 4;  // data ahead counts a quarter
  return 0;
}

// Keeps a stream within its memory allowance, dropping what lies farthest from the newest data.
void apply_memory_cap(MediaStreamEntry& entry, std::uint64_t stored_at) {
  std::uint64_t size = 0;
  for (const auto& segment : entry.segments) size += segment->data.size();
  while (size > media_data_kept && entry.segments.size() >= 2) {
    std::size_t farthest = 0;
    for (std::size_t i = 1; i < entry.segments.size(); ++i)
      if (distance_from(*entry.segments[i], stored_at) >= distance_from(*entry.segments[farthest], stored_at))
        farthest = i;
    size -= entry.segments[farthest]->data.size();
    entry.segments.erase(entry.segments.begin() + static_cast<std::ptrdiff_t>(farthest));
  }
}

// Bytes `start`..`end` from memory, as one 206 answer; the caller checked that all are there.
ServerAnswer answer_from_memory(const MediaStreamEntry& entry, std::uint64_t start, std::uint64_t end) {
  ServerAnswer answer;
  answer.status = 206;
  // The headers come from the segment holding the first byte. Its Content-Range describes the
  // original fetch, so it is left out and a new one is written for the bytes given here.
  for (const auto& [name, value] : furthest_holding(entry, start)->headers)
    if (!iequals_ascii(name, "content-range")) answer.headers.emplace_back(name, value);
  answer.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, end, entry.total.value_or(0)));
  answer.body.reserve(end - start + 1);
  // With segments 0-99 and 80-199, a request for 50-150 takes 50-99 from the first, then 51 bytes
  // from offset 20 of the second. Without the caller's check, furthest_holding could return null
  // here.
  for (std::uint64_t position = start; position <= end;) {
    const MediaSegment* segment = furthest_holding(entry, position);
    const std::uint64_t last = std::min(segment->end, end);
    answer.body.append(segment->data, position - segment->start, last - position + 1);
    position = last + 1;
  }
  return answer;
}

}  // namespace

// Held by shared pointer by the cache and by each fetch thread, so a detached thread can finish
// after the MediaCache itself is gone.
struct MediaCache::Shared {
  MediaFetcher fetcher;
  mutable std::mutex mutex;  // the cache lock
  std::vector<MediaStreamEntry> entries;
  std::uint64_t clock = 0;
  std::size_t running_fetches = 0;
  mutable std::condition_variable fetches_idle;

  // The pointer goes into a vector: it is good only under the cache lock and until an entry is
  // added or erased.
  MediaStreamEntry* find(const std::string& key) {
    for (auto& entry : entries)
      if (entry.key == key) return &entry;
    return nullptr;
  }
};

namespace {

void media_fetch_thread(std::shared_ptr<MediaCache::Shared> shared, std::string base, std::string key,
                        HeaderList headers, std::optional<Session> session, std::shared_ptr<MediaFetch> fetch) {
  // The page's own range is swapped for the fetch's, which may start elsewhere and is sized by the
  // cache.
  std::erase_if(headers, [](const auto& header) { return iequals_ascii(header.first, "range"); });
  headers.emplace_back("range", fmt::format("bytes={}-{}", fetch->start, fetch->end));
  // Called without the cache lock, so other requests are answered meanwhile. Several threads may
  // be in the fetcher at once.
  MediaOutcome outcome = shared->fetcher(base, key, headers, session);
  {
    std::lock_guard lock(shared->mutex);
    MediaStreamEntry* entry = shared->find(key);
    bool stored = false;
    // The stream may have been evicted or cleared during the fetch; the answer then goes to a
    // waiter below instead of into memory.
    if (entry) {
      std::erase(entry->fetches, fetch);
      if (outcome && outcome->status == 206) {
        const auto range = outcome->header("content-range");
        const auto read = range ? read_content_range(*range) : std::nullopt;
        // A 206 that starts elsewhere would put bytes at the wrong position, so it isn't stored.
        if (read && read->start == fetch->start && !outcome->body.empty()) {
          auto segment = std::make_shared<MediaSegment>();
          segment->start = read->start;
          // The bytes received count, not only the header: a claimed 0-999 with a body of 600
          // bytes is kept as 0-599.
          segment->end = std::min(read->end, read->start + outcome->body.size() - 1);
          segment->headers = std::move(outcome->headers);
          segment->data = std::move(outcome->body);
          entry->total = read->total;
          entry->segments.push_back(std::move(segment));
          apply_memory_cap(*entry, read->start);
          stored = true;
        }
      }
    }
    // After storing, `outcome` stays empty, which tells waiters to look in memory again. It must
    // be set before `done`, or a waiter could wake and miss it.
    if (!stored) {
      std::lock_guard outcome_lock(fetch->outcome_mutex);
      fetch->outcome = std::move(outcome);
    }
  }
  {
    std::lock_guard lock(fetch->done_mutex);
    fetch->done = true;
  }
  fetch->done_signal.notify_all();
  {
    std::lock_guard lock(shared->mutex);
    // Counted down last, so wait_for_fetches returns only after the result was stored or handed
    // over and the waiters were notified.
    --shared->running_fetches;
  }
  shared->fetches_idle.notify_all();
}

// Registers a fetch of `size` bytes from `start` and starts its thread. Caller holds the cache lock.
std::shared_ptr<MediaFetch> start_media_fetch(const std::shared_ptr<MediaCache::Shared>& shared,
                                              MediaStreamEntry& entry, const std::string& base,
                                              const HeaderList& headers, const std::optional<Session>& session,
                                              std::uint64_t start, std::uint64_t size) {
  auto fetch = std::make_shared<MediaFetch>();
  fetch->start = start;
  // The end is inclusive and cut to the stream: from 900 with size 200 and a total of 1000, it is
  // 999 rather than 1099.
  fetch->end = start + size - 1;
  if (entry.total && *entry.total > 0) fetch->end = std::min(fetch->end, *entry.total - 1);
  // Registered and counted before the thread exists, so the thread finds its fetch to remove and
  // wait_for_fetches can't miss it.
  entry.fetches.push_back(fetch);
  ++shared->running_fetches;
  try {
    std::thread(media_fetch_thread, shared, base, entry.key, headers, session, fetch).detach();
  } catch (const std::system_error&) {
    // No thread to be had: whoever waits gets a failure instead of waiting for ever.
    entry.fetches.pop_back();
    --shared->running_fetches;
    // The caller still holds the cache lock, so no other request has seen this fetch and its
    // fields can be set without their mutexes.
    fetch->outcome = std::unexpected(std::string("The program is too busy to fetch the stream"));
    fetch->done = true;
  }
  return fetch;
}

}  // namespace

// "bytes=500-" gives start 500 and no end. "bytes=-500" gives none because a start is required,
// and a list of ranges gives none too. An end that is present but unreadable fails the whole value
// rather than counting as open.
std::optional<MediaRange> read_media_range(std::string_view value) {
  value = trim_unicode_space(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  MediaRange range;
  const auto start = read_decimal(value.substr(0, dash));
  if (!start) return std::nullopt;
  range.start = *start;
  const std::string_view end_text = trim_unicode_space(value.substr(dash + 1));
  if (!end_text.empty()) {
    range.end = read_decimal(end_text);
    if (!range.end) return std::nullopt;
  }
  return range;
}

MediaCache::MediaCache(MediaFetcher fetcher) : shared_(std::make_shared<Shared>()) {
  if (!fetcher) {
    fetcher = [](const std::string& base, const std::string& path, const HeaderList& headers,
                 const std::optional<Session>& session) {
      return server_request(base, "GET", path, headers, {}, session ? &*session : nullptr);
    };
  }
  shared_->fetcher = std::move(fetcher);
}

std::optional<MediaOutcome> MediaCache::media_stream(const std::string& base, const std::string& path,
                                                     const HeaderList& headers,
                                                     const std::optional<Session>& session,
                                                     std::string_view range_text) {
  const auto range = read_media_range(range_text);
  if (!range) return std::nullopt;
  const std::uint64_t start = range->start;
  // A closed range never asks for more than 4 MiB; a backwards one counts as its first byte.
  std::optional<std::uint64_t> wanted_end;
  if (range->end) wanted_end = std::min(std::max(*range->end, start), start + (media_largest_answer - 1));

  // Each round decides afresh from what is in memory, because the stream may have been stored,
  // trimmed or evicted during the wait.
  for (;;) {
    std::shared_ptr<MediaFetch> waiting_for;
    {
      std::unique_lock lock(shared_->mutex);
      MediaStreamEntry* entry = shared_->find(path);
      if (!entry) {
        // The new entry gets the latest tick, so the eviction below takes older streams first.
        shared_->entries.push_back(MediaStreamEntry{.key = path, .last_use = ++shared_->clock});
        while (shared_->entries.size() > media_streams_kept) {
          auto oldest = std::min_element(shared_->entries.begin(), shared_->entries.end(),
                                         [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
          shared_->entries.erase(oldest);
        }
        // Adding and erasing may have moved the entries, so the pointer is looked up again.
        entry = shared_->find(path);
      }
      entry->last_use = ++shared_->clock;
      if (entry->total && start >= *entry->total) return std::nullopt;

      const auto run = run_end(*entry, start);
      std::optional<std::uint64_t> answer_end;
      std::uint64_t needed = start;
      if (run) {
        // An open range is answered with whatever lies contiguously in memory from the start; a
        // closed one waits until its last byte is there.
        if (!wanted_end) {
          answer_end = *run;
        } else {
          // The end is cut to the stream: with a total of 1000, an asked end of 1500 becomes 999.
          // If memory then reaches only 599, the fetch has to begin at 600. A run implies a known
          // total, since both are stored together.
          const std::uint64_t last = std::min(*wanted_end, entry->total.value_or(1) - 1);
          if (*run >= last)
            answer_end = last;
          else
            needed = *run + 1;
        }
      }

      if (answer_end) {
        ServerAnswer answer = answer_from_memory(*entry, start, *answer_end);
        // Reads ahead only when the stream has no fetch in flight, the data in memory ends near
        // the requested start, and the stream goes on past it. This request doesn't wait for that
        // fetch.
        if (entry->fetches.empty()) {
          const std::uint64_t reach = *run;
          if (reach - start <= media_read_ahead_reach && entry->total && reach + 1 < *entry->total) {
            start_media_fetch(shared_, *entry, base, headers, session, reach + 1, entry->next_fetch_size);
            entry->next_fetch_size = doubled_fetch_size(entry->next_fetch_size);
          }
        }
        return answer;
      }

      // A fetch already bringing the needed byte is joined, so requests for the same place share
      // one download.
      for (const auto& fetch : entry->fetches)
        if (fetch->start <= needed && needed <= fetch->end) waiting_for = fetch;
      if (!waiting_for) {
        std::uint64_t size;
        // Bytes held at the start mean playback is moving on, so the larger size is used and the
        // next one doubles up to the limit.
        if (run) {
          size = entry->next_fetch_size;
          entry->next_fetch_size = doubled_fetch_size(entry->next_fetch_size);
        } else {
          size = media_first_fetch;  // a seek: start small and grow again
          entry->next_fetch_size = media_next_fetch_at_start;
        }
        waiting_for = start_media_fetch(shared_, *entry, base, headers, session, needed, size);
      }
    }
    {
      // The cache lock must be free by now, because the fetch thread needs it to store its result
      // before it sets `done`. The predicate covers a fetch that finished before the wait began.
      std::unique_lock done_lock(waiting_for->done_mutex);
      waiting_for->done_signal.wait(done_lock, [&] { return waiting_for->done; });
    }
    std::optional<MediaOutcome> outcome;
    {
      std::lock_guard outcome_lock(waiting_for->outcome_mutex);
      // The swap lets one waiter take the unstored answer. The others find none and go round
      // again, where they may start a fetch of their own.
      outcome.swap(waiting_for->outcome);
    }
    if (outcome) return outcome;
  }
}

// Running fetches aren't stopped. A thread that finds no entry for its stream hands its answer to
// a waiter.
void MediaCache::clear_media_cache() {
  std::lock_guard lock(shared_->mutex);
  shared_->entries.clear();
}

void MediaCache::wait_for_fetches() const {
  std::unique_lock lock(shared_->mutex);
  shared_->fetches_idle.wait(lock, [this] { return shared_->running_fetches == 0; });
}

std::vector<std::string> MediaCache::stream_keys() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> keys;
  for (const auto& entry : shared_->entries) keys.push_back(entry.key);
  return keys;
}

MediaCache& media_cache(App& app) {
  // Made on first use. The reference stays good only while the application handle keeps the cache,
  // as the pointer used here is gone on return.
  if (auto cache = app.state<MediaCache>()) return *cache;
  app.manage(std::make_shared<MediaCache>());
  return *app.state<MediaCache>();
}

}  // namespace sonvella

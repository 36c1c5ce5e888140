#include "apps/desktop/library/merge/merged_tracks.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>

#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/database/change_mark.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/merge/listing_query.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/library/merge/record_members.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/tags/grouping.h"
#include "apps/desktop/service/offline_index.h"
#include "common/json_integer.h"
#include "common/numbers.h"
#include "common/text.h"

namespace sonvella {
namespace {

using nlohmann::json;

constexpr std::uint64_t service_page_size = 500;
constexpr std::uint64_t default_limit = 200;
constexpr std::uint64_t largest_limit = 1000;


struct TrackListingOptions {
  PlaceFilter place;
  bool household;
  std::optional<std::string> genre;
  std::vector<std::string> words;
  std::string sort;
  bool starred;
  std::uint64_t offset;
  std::uint64_t limit;
};

TrackListingOptions read_options(const std::optional<std::string>& query) {
  const auto starred = parse_query_string(query, "starred");
  return {place_filter(query),
          household_listing(query),
          genre_filter(query),
          query_words(query),
          parse_query_string(query, "sort").value_or("name"),
          starred == "1" || starred == "true",
          unsigned_number(parse_query_string(query, "offset")).value_or(0),
          std::min(unsigned_number(parse_query_string(query, "limit")).value_or(default_limit), largest_limit)};
}

// Each word must occur in one of the texts (absent ones passed over), case-folded once each.
bool texts_hold_words(const std::vector<std::string>& words, std::initializer_list<const std::string*> texts) {
  if (words.empty()) return true;
  std::vector<std::string> lowered;
  lowered.reserve(texts.size());
  for (const auto* text : texts)
    if (text) lowered.push_back(unicode_fold(*text));
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return std::any_of(lowered.begin(), lowered.end(),
                       [&](const std::string& text) { return text.find(word) != std::string::npos; });
  });
}

// The record-level filters, applied to a track's fields the way they apply to its record.
bool passes_filters(const TrackListingFields& track, const TrackListingOptions& options) {
  if (options.genre && (!track.genre || unicode_lower(trim_unicode_space(*track.genre)) != *options.genre))
    return false;
  return texts_hold_words(options.words, {&track.title, &track.artist, &track.album});
}

bool read_listing_text(const sql::Statement& row, int column, std::string& out) {
  if (!row.is_text(column)) return false;
  out = row.text(column);
  return is_valid_utf8(out);
}

constexpr const char* listing_fields_sql =
    "SELECT id, title, artist, album, album_artist, album_id, genre, track_no, disc_no, added_at FROM tracks";
constexpr const char* starred_condition = "(starred = 1 OR id IN (SELECT id FROM stars))";

// The listing fields of the statement's row, when it passes the filters. A row with a value of the
// wrong kind is left out, as whole-row reads leave it out.
std::optional<TrackListingFields> listing_fields_of_row(const sql::Statement& row, const TrackListingOptions& options) {
  TrackListingFields track;
  bool readable = read_listing_text(row, 0, track.id) && read_listing_text(row, 1, track.title) &&
                  read_listing_text(row, 2, track.artist) && read_listing_text(row, 3, track.album) &&
                  read_listing_text(row, 4, track.album_artist) && read_listing_text(row, 5, track.album_id) &&
                  row.is_integer(9);
  if (readable && !row.is_null(6)) readable = read_listing_text(row, 6, track.genre.emplace());
  for (const auto& [column, number] : {std::pair{7, &track.track_no}, {8, &track.disc_no}}) {
    if (!readable || row.is_null(column)) continue;
    if (row.is_integer(column))
      *number = row.integer(column);
    else
      readable = false;
  }
  if (!readable) return std::nullopt;
  track.added_at = row.integer(9);
  if (!passes_filters(track, options)) return std::nullopt;
  return track;
}

// The listing fields of every local track (or every starred one) that passes the filters, in table
// order. The caller holds the library lock.
std::vector<TrackListingFields> read_listing_fields(sql::Database& conn, const TrackListingOptions& options) {
  std::vector<TrackListingFields> tracks;
  auto statement =
      conn.prepare(std::string(listing_fields_sql) + (options.starred ? std::string(" WHERE ") + starred_condition : ""));
  if (!statement) return tracks;
  while (statement->step().value_or(false))
    if (auto track = listing_fields_of_row(*statement, options)) tracks.push_back(std::move(*track));
  return tracks;
}

// The same for the tracks of `ids` that are there and pass. The caller holds the library lock.
std::vector<TrackListingFields> read_listing_fields_of(sql::Database& conn, const TrackListingOptions& options,
                                                       const std::set<std::string, std::less<>>& ids) {
  std::vector<TrackListingFields> tracks;
  auto statement = conn.prepare(std::string(listing_fields_sql) + " WHERE id = ?1" +
                                (options.starred ? std::string(" AND ") + starred_condition : ""));
  if (!statement) return tracks;
  for (const auto& id : ids) {
    statement->reset();
    statement->bind(1, id);
    if (statement->step().value_or(false))
      if (auto track = listing_fields_of_row(*statement, options)) tracks.push_back(std::move(*track));
  }
  return tracks;
}

bool before_in_order(const TrackSortKey& a, const TrackSortKey& b, bool newest_first) {
  return newest_first ? b < a : a < b;
}

// Positions of the keys in the listing's order, stable; the keys themselves never move.
std::vector<std::size_t> listing_order(const std::vector<TrackSortKey>& keys, std::string_view sort) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool newest_first = sort == "recent";
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return before_in_order(keys[a], keys[b], newest_first);
  });
  return order;
}

std::vector<TrackSortKey> keys_of(const std::vector<TrackListingFields>& tracks, std::string_view sort) {
  std::vector<TrackSortKey> keys;
  keys.reserve(tracks.size());
  for (const auto& track : tracks) keys.push_back(track_row_sort_key(track, sort));
  return keys;
}

// The local tracks a listing shows, as their keys (which end with the track's id) and their order
// in the listing. Only the keys are kept: the fields they were made from would double what a
// kept listing holds.
struct SortedLocalTracks {
  std::vector<TrackSortKey> keys;
  std::vector<std::size_t> order;  // positions in `keys`, in the listing's order
};

// What the sorted local tracks depend on: the tables they were read from and the options that choose
// and order them.
struct SortedLocalKey {
  TablesMark mark;
  bool starred;
  std::optional<std::string> genre;
  std::vector<std::string> words;
  std::string sort;
  friend bool operator==(const SortedLocalKey&, const SortedLocalKey&) = default;
};

SortedLocalTracks sort_local_tracks(const std::vector<TrackListingFields>& tracks, std::string_view sort) {
  SortedLocalTracks sorted{keys_of(tracks, sort), {}};
  sorted.order = listing_order(sorted.keys, sort);
  return sorted;
}

// The kept tracks with those of `ids` read again: each key ends with its track's id, so the order
// is whole and a track read again goes straight to its place among the others.
SortedLocalTracks with_tracks_read_again(const SortedLocalTracks& kept, const std::set<std::string, std::less<>>& ids,
                                         std::vector<TrackListingFields> read_again, std::string_view sort) {
  const bool newest_first = sort == "recent";
  SortedLocalTracks sorted;
  std::vector<std::size_t> new_position(kept.keys.size(), std::numeric_limits<std::size_t>::max());
  sorted.keys.reserve(kept.keys.size() + read_again.size());
  for (std::size_t i = 0; i < kept.keys.size(); ++i) {
    if (ids.contains(kept.keys[i].id)) continue;
    new_position[i] = sorted.keys.size();
    sorted.keys.push_back(kept.keys[i]);
  }
  const std::size_t first_read_again = sorted.keys.size();
  for (const auto& track : read_again) sorted.keys.push_back(track_row_sort_key(track, sort));
  std::vector<std::size_t> read_again_order(sorted.keys.size() - first_read_again);
  for (std::size_t i = 0; i < read_again_order.size(); ++i) read_again_order[i] = first_read_again + i;
  const auto before = [&](std::size_t a, std::size_t b) {
    return before_in_order(sorted.keys[a], sorted.keys[b], newest_first);
  };
  std::sort(read_again_order.begin(), read_again_order.end(), before);
  std::vector<std::size_t> kept_order;
  kept_order.reserve(kept.order.size());
  for (const std::size_t at : kept.order)
    if (new_position[at] != std::numeric_limits<std::size_t>::max()) kept_order.push_back(new_position[at]);
  sorted.order.reserve(sorted.keys.size());
  std::merge(kept_order.begin(), kept_order.end(), read_again_order.begin(), read_again_order.end(),
             std::back_inserter(sorted.order), before);
  return sorted;
}

// Beyond this many changed tracks, reading every row costs less than reading them one by one.
constexpr std::size_t most_changes_followed = 256;

// The tracks touched by the changes of tracks since the kept key, when nothing else the listing
// depends on changed and the log tells every change.
std::optional<std::set<std::string, std::less<>>> tracks_touched_since(sql::Database& conn, const SortedLocalKey& kept,
                                                                       const SortedLocalKey& key) {
  if (kept.mark.connection != key.mark.connection || kept.mark.whole || key.mark.whole ||
      kept.starred != key.starred || kept.genre != key.genre ||
      kept.words != key.words || kept.sort != key.sort)
    return std::nullopt;
  constexpr auto tracks = static_cast<std::size_t>(CountedTable::tracks);
  for (std::size_t table = 0; table < counted_table_count; ++table)
    if (table != tracks && kept.mark.counts[table] != key.mark.counts[table]) return std::nullopt;
  const auto changes = track_changes_between(conn, kept.mark.counts[tracks], key.mark.counts[tracks],
                                             kept.mark.last_track_rowid, most_changes_followed);
  if (!changes) return std::nullopt;
  std::set<std::string, std::less<>> ids;
  for (const auto& change : *changes) {
    if (change.old_track_id) ids.insert(*change.old_track_id);
    if (change.track_id) ids.insert(*change.track_id);
  }
  return ids;
}

// Reading, keying and sorting every local track costs more than the rest of a page, and paging
// through the songs asks for the same list again and again: the latest one is kept until the
// tracks (and for the starred tracks, the stars) or the options change.
std::shared_ptr<const SortedLocalTracks> sorted_local_tracks(const ListingContext& context,
                                                             const TrackListingOptions& options) {
  static LatestDerived<SortedLocalKey, SortedLocalTracks> latest;
  std::optional<SortedLocalKey> key;
  std::vector<TrackListingFields> tracks;
  {
    auto hold = context.library->conn.lock();
    // The stars matter only to a listing of the starred tracks.
    const auto mark = options.starred ? tables_mark(hold.db(), {CountedTable::tracks, CountedTable::stars})
                                      : tables_mark(hold.db(), {CountedTable::tracks});
    if (mark) {
      key = SortedLocalKey{*mark, options.starred, options.genre, options.words, options.sort};
      if (auto kept = latest.find(*key)) return kept;
      // A few tracks updated or removed since (an edit, a removal): only those are read again.
      if (const auto previous = latest.latest())
        if (const auto ids = tracks_touched_since(hold.db(), previous->first, *key)) {
          auto sorted = std::make_shared<const SortedLocalTracks>(with_tracks_read_again(
              *previous->second, *ids, read_listing_fields_of(hold.db(), options, *ids), options.sort));
          latest.keep(std::move(*key), sorted, false);
          return sorted;
        }
    }
    tracks = read_listing_fields(hold.db(), options);
  }
  auto sorted = std::make_shared<const SortedLocalTracks>(sort_local_tracks(tracks, options.sort));
  if (key) latest.keep(std::move(*key), sorted);
  return sorted;
}

json local_record(const TrackRow& row, const LinkIndex& index) {
  json record = track_json(row);
  mark_local_track(record, index);
  return record;
}

// A page being assembled: service records as they are, local tracks as places that are filled with
// their records at the end, from one read of their rows.
class PageBuilder {
 public:
  void add_service(json record) { page_.push_back(std::move(record)); }
  void add_local(const std::string& id) {
    local_at_.emplace_back(page_.size(), id);
    page_.push_back(nullptr);
  }
  std::size_t size() const { return page_.size(); }

  std::vector<json> finish(const ListingContext& context, const LinkIndex& index) {
    if (local_at_.empty()) return std::move(page_);
    std::vector<std::string> ids;
    for (const auto& [position, id] : local_at_) ids.push_back(id);
    std::vector<TrackRow> rows;
    {
      auto hold = context.library->conn.lock();
      rows = track_rows_by_ids(hold.db(), ids);
    }
    std::size_t next_row = 0;
    for (const auto& [position, id] : local_at_)
      if (next_row < rows.size() && rows[next_row].id == id) page_[position] = local_record(rows[next_row++], index);
    // A track removed since the listing read its fields has no record; it is left out.
    std::erase_if(page_, [](const json& record) { return record.is_null(); });
    return std::move(page_);
  }

 private:
  std::vector<json> page_;
  std::vector<std::pair<std::size_t, std::string>> local_at_;
};

json empty_page(std::uint64_t total) { return json{{"total", total}, {"tracks", json::array()}}; }

json page_reply(std::uint64_t total, std::vector<json> page) {
  return json{{"total", total}, {"tracks", std::move(page)}};
}

json service_only(const ListingContext& context, const std::optional<std::string>& query,
                  const TrackListingOptions& options, const LinkIndex& index) {
  const auto limit = std::min(options.limit, service_page_size);
  auto answer = fetch_server_json(
      context, server_path_with_query("/api/library/tracks", query, {{"limit", std::to_string(limit)}}));
  if (!answer) return empty_page(0);
  if (answer->is_object())
    if (const auto tracks = answer->find("tracks"); tracks != answer->end() && tracks->is_array())
      for (auto& track : *tracks) mark_service_track(track, index);
  return *answer;
}

// The saved offline tracks the listing on this computer shows beside the local ones: saved files
// of online tracks that no local track stands for, marked with their places.
std::vector<json> saved_offline_tracks(const ListingContext& context, const TrackListingOptions& options,
                                       const LinkIndex& index) {
  std::vector<json> kept;
  if (!context.session) return kept;
  for (const auto& saved : index.offline_albums) {
    auto detail = fetch_server_json(context, "/api/library/albums/" + encode_path_segment(saved.album_id));
    if (!detail || !detail->is_object()) continue;
    const auto tracks = detail->find("tracks");
    if (tracks == detail->end() || !tracks->is_array()) continue;
    for (auto& track : *tracks) {
      const std::string id = text_or_empty(track, "id");
      if (!saved.tracks.contains(id) || index.links->track_of_service.contains(id)) continue;
      if (options.starred && !(track.contains("starred") && track["starred"] == true)) continue;
      if (!genre_matches(track, options.genre) || !words_match(track, options.words)) continue;
      mark_service_track(track, index);
      kept.push_back(std::move(track));
    }
  }
  return kept;
}

json on_this_computer(const ListingContext& context, const TrackListingOptions& options, const LinkIndex& index) {
  const auto local = sorted_local_tracks(context, options);
  auto saved = saved_offline_tracks(context, options, index);
  const auto& locals = local->keys;
  std::vector<std::size_t> order = local->order;
  if (!saved.empty()) {
    auto keys = local->keys;
    for (const auto& track : saved) keys.push_back(track_sort_key(track, options.sort));
    order = listing_order(keys, options.sort);
  }
  const std::uint64_t total = order.size();
  PageBuilder page;
  for (std::uint64_t i = options.offset; i < total && page.size() < options.limit; ++i) {
    const std::size_t at = order[static_cast<std::size_t>(i)];
    if (at < locals.size())
      page.add_local(locals[at].id);
    else
      page.add_service(std::move(saved[at - locals.size()]));
  }
  return page_reply(total, page.finish(context, index));
}

std::uint64_t service_total(const json& answer) {
  if (!answer.is_object()) return 0;
  const auto total = answer.find("total");
  if (total == answer.end()) return 0;
  return json_integer<std::uint64_t>(*total).value_or(0);
}

json tracks_of(json answer) {
  if (answer.is_object())
    if (const auto tracks = answer.find("tracks"); tracks != answer.end() && tracks->is_array())
      return std::move(*tracks);
  return json::array();
}

// The service's track listing, one page of 500 at a time as the merge walks it. A page that
// can't be had ends the service's side for the rest of the request: asking again at every step
// would send a request per merged track while the service is failing.
class ServiceTrackPages {
 public:
  ServiceTrackPages(const ListingContext& context, const std::optional<std::string>& query)
      : context_(context), query_(query) {
    auto first = fetch_server_tracks_page(context_, query_, 0);
    if (!first) return;
    total_ = service_total(*first);
    page_ = tracks_of(std::move(*first));
    page_number_ = 0;
  }

  std::uint64_t total() const { return total_; }

  // The record at `position` (below `total()`), or none when its page can't be had or is short.
  json* at(std::uint64_t position) {
    const std::uint64_t number = position / service_page_size;
    if (page_number_ != number) {
      if (failed_) return nullptr;
      auto answer = fetch_server_tracks_page(context_, query_, number * service_page_size);
      if (!answer) {
        failed_ = true;
        return nullptr;
      }
      page_ = tracks_of(std::move(*answer));
      page_number_ = number;
    }
    const std::uint64_t within = position - number * service_page_size;
    return within < page_.size() ? &page_[static_cast<std::size_t>(within)] : nullptr;
  }

 private:
  const ListingContext& context_;
  const std::optional<std::string>& query_;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> page_number_;
  json page_ = json::array();
  bool failed_ = false;
};

json merged(const ListingContext& context, const std::optional<std::string>& query,
            const TrackListingOptions& options, const LinkIndex& index) {
  const auto local = sorted_local_tracks(context, options);
  const auto& local_keys = local->keys;
  const auto& local_order = local->order;
  const std::uint64_t local_count = local_keys.size();

  ServiceTrackPages service(context, query);
  const std::uint64_t service_count = service.total();
  const bool newest_first = options.sort == "recent";
  const std::uint64_t end = saturating_add(options.offset, options.limit);

  std::uint64_t ps = 0, pl = 0, skipped = 0, n = 0;
  std::optional<std::uint64_t> keyed_position;  // the service position whose key is computed
  TrackSortKey candidate_key;
  PageBuilder page;
  bool full = false;
  while (true) {
    if (n >= end) {
      full = true;
      break;
    }
    json* candidate = nullptr;
    while (ps < service_count) {
      json* track = service.at(ps);
      if (!track) break;
      // An own online track with a local copy: the local track stands for it.
      if (!owned_by_someone_else(*track) && index.links->track_of_service.contains(text_or_empty(*track, "id"))) {
        ++skipped;
        ++ps;
        continue;
      }
      candidate = track;
      break;
    }
    bool take_service;
    if (!candidate) {
      if (pl >= local_count) break;
      take_service = false;
    } else if (pl >= local_count) {
      take_service = true;
    } else {
      if (keyed_position != ps) {
        candidate_key = track_sort_key(*candidate, options.sort);
        keyed_position = ps;
      }
      const auto& local_key = local_keys[local_order[static_cast<std::size_t>(pl)]];
      // Equal keys: the online track first in name-like orders, the local one first among the newest.
      take_service = newest_first ? local_key < candidate_key : !(local_key < candidate_key);
    }
    if (take_service) {
      if (n >= options.offset) {
        mark_service_track(*candidate, index);
        page.add_service(std::move(*candidate));
      }
      ++ps;
    } else {
      if (n >= options.offset) page.add_local(local_keys[local_order[static_cast<std::size_t>(pl)]].id);
      ++pl;
    }
    ++n;
  }
  if (!full) return page_reply(n, page.finish(context, index));

  // The page filled before the lists ran out: the total is estimated from the counts, the tracks
  // counted on both sides taken off once.
  const std::uint64_t linked = index.links->track_of_service.size();
  const std::uint64_t twice = options.starred ? skipped : std::max(skipped, std::min(linked, service_count));
  const std::uint64_t both = saturating_add(local_count, service_count);
  const std::uint64_t estimate = both > twice ? both - twice : 0;
  const std::uint64_t total = std::max(estimate, saturating_add(options.offset, page.size()));
  return page_reply(total, page.finish(context, index));
}

}  // namespace

bool words_match(const nlohmann::json& record, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  if (!record.is_object()) return false;
  return texts_hold_words(words,
                          {text_member(record, "title"), text_member(record, "artist"), text_member(record, "album")});
}

std::vector<nlohmann::json> local_track_json(const LinkIndex& index, const std::vector<TrackRow>& rows) {
  std::vector<nlohmann::json> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(local_record(row, index));
  return records;
}

std::vector<TrackRow> track_rows_where_in(sql::Database& conn, std::string_view column,
                                          const std::vector<std::string>& values, RowFields fields) {
  if (values.empty()) return {};
  std::string clause = "WHERE " + std::string(column) + " IN (";
  std::vector<QueryParam> params;
  params.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    clause += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    params.emplace_back(values[i]);
  }
  return query_tracks(conn, clause + ")", params, fields);
}

std::vector<TrackRow> track_rows_by_ids(sql::Database& conn, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, TrackRow> by_id;
  for (auto& row : track_rows_where_in(conn, "id", ids)) by_id.emplace(row.id, std::move(row));
  std::vector<TrackRow> rows;
  rows.reserve(by_id.size());
  for (const auto& id : ids)
    if (auto found = by_id.find(id); found != by_id.end()) {
      rows.push_back(std::move(found->second));
      by_id.erase(found);
    }
  return rows;
}

TrackListingFields track_listing_fields(const TrackRow& row) {
  return {row.id,     row.title,    row.artist,   row.album,   row.album_artist,
          row.album_id, row.genre, row.track_no, row.disc_no, row.added_at};
}

TrackSortKey track_row_sort_key(const TrackListingFields& row, std::string_view sort) {
  const std::string created_at = sort == "recent" ? utc_time_text(row.added_at) : std::string();
  return track_sort_key(TrackOrderFields{row.title, row.album_artist, row.album, row.album_id,
                                         row.genre ? std::string_view(*row.genre) : std::string_view(), row.disc_no,
                                         row.track_no, created_at, row.id},
                        sort);
}

nlohmann::json merged_tracks(const ListingContext& context, const std::optional<std::string>& query) {
  const auto options = read_options(query);
  const LinkIndex index = load_link_index(context);
  if (options.place == PlaceFilter::kestle || options.household) return service_only(context, query, options, index);
  if (options.place == PlaceFilter::computer) return on_this_computer(context, options, index);
  return merged(context, query, options, index);
}

}  // namespace sonvella

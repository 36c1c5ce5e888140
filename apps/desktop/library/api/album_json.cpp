#include "apps/desktop/library/api/album_json.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/album_summaries.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/database/change_mark.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/service/account.h"

namespace sonvella {
namespace {

struct SessionSlot {
  std::mutex mutex;
  std::optional<Session> session;
};
SessionSlot& session_slot() {
  static SessionSlot slot;
  return slot;
}

struct UploadSource {
  std::mutex mutex;
  std::function<std::optional<std::string>()> source;
};
UploadSource& upload_source() {
  static UploadSource slot;
  return slot;
}

template <class T>
std::optional<T> greatest(const std::vector<std::reference_wrapper<const TrackRow>>& rows,
                          std::optional<T> TrackDescription::*field) {
  std::optional<T> best;
  for (const TrackRow& row : rows)
    if (row.*field && (!best || *(row.*field) > *best)) best = row.*field;
  return best;
}

using RowRefs = std::vector<std::reference_wrapper<const TrackRow>>;

void add_online_keys(nlohmann::json& record, const RowRefs& rows, const AlbumOnlineView& view) {
  // One look-up per row serves both keys: a whole library's rows pass through here.
  std::size_t linked = 0;
  const std::string* shared = nullptr;  // the online album of every row, while they agree
  bool one_album = true;
  for (const TrackRow& row : rows) {
    const auto found = view.links.find(row.id);
    if (found == view.links.end()) {
      one_album = false;
      continue;
    }
    ++linked;
    const std::string& album = found->second.server_album_id;
    if (album.empty() || (shared && *shared != album)) one_album = false;
    shared = &album;
  }
  record["online"] = linked == 0 ? nlohmann::json(nullptr) : nlohmann::json(linked == rows.size() ? "all" : "some");
  record["onlineAlbumId"] = one_album && shared ? nlohmann::json(*shared) : nlohmann::json(nullptr);

  const std::pair<std::string, std::optional<std::string>>* first_confirm = nullptr;
  const std::pair<std::string, std::optional<std::string>>* first_full = nullptr;
  const std::pair<std::string, std::optional<std::string>>* first_failed = nullptr;
  bool any_outbox = false;
  for (const TrackRow& row : rows) {
    const auto found = view.outbox.find(row.id);
    if (found == view.outbox.end()) continue;
    any_outbox = true;
    const auto& entry = found->second;
    if (entry.first == "confirm" && !first_confirm) first_confirm = &entry;
    if (entry.first == "full" && !first_full) first_full = &entry;
    if (entry.first == "failed" && !first_failed) first_failed = &entry;
  }
  bool sending = false;
  for (const TrackRow& row : rows) sending = sending || (view.album_being_sent && row.album_id == *view.album_being_sent);
  const auto state_with_error = [&](const char* state, const std::pair<std::string, std::optional<std::string>>* entry) {
    record["onlineState"] = state;
    record["onlineError"] = entry && entry->second ? nlohmann::json(*entry->second) : nlohmann::json(nullptr);
  };
  if (first_confirm)
    state_with_error("confirm", first_confirm);
  else if (first_full)
    state_with_error("full", first_full);
  else if (first_failed)
    state_with_error("failed", first_failed);
  else if (sending)
    state_with_error("sending", nullptr);
  else if (any_outbox)
    state_with_error("waiting", nullptr);
  else {
    record["onlineState"] = nullptr;
    record["onlineError"] = nullptr;
  }
}

// The album the upload worker sends now. Asked after the session slot was released: never two of
// these locks at once.
std::optional<std::string> album_being_sent() {
  std::function<std::optional<std::string>()> source;
  {
    auto& slot = upload_source();
    std::lock_guard lock(slot.mutex);
    source = slot.source;
  }
  return source ? source() : std::nullopt;
}

AlbumOnlineView online_view(sql::Database& conn, const std::string& account, std::optional<std::string> being_sent,
                            const std::vector<TrackRow>* only) {
  AlbumOnlineView view;
  const auto read_outbox = [&](sql::Statement& statement) {
    while (true) {
      const auto stepped = statement.step();
      if (!stepped || !*stepped) break;
      std::optional<std::string> error;
      if (statement.is_text(2)) error = statement.text(2);
      view.outbox.insert_or_assign(statement.text(0), std::pair(statement.text(1), std::move(error)));
    }
  };
  if (!only) {
    view.links = links_by_track(conn, account);
    if (auto statement = conn.prepare("SELECT track_id, state, error FROM outbox WHERE account = ?1")) {
      statement->bind(1, account);
      read_outbox(*statement);
    }
  } else {
    // The rows' links and queue rows in a few statements, each a batch of ids: one statement per
    // row cost more than the look-ups themselves.
    constexpr std::size_t ids_per_statement = 500;
    for (std::size_t first = 0; first < only->size(); first += ids_per_statement) {
      const std::size_t count = std::min(ids_per_statement, only->size() - first);
      std::string ids = "?2";
      for (std::size_t i = 1; i < count; ++i) ids += ", ?" + std::to_string(i + 2);
      auto links = conn.prepare("SELECT track_id, server_track_id, server_album_id FROM links WHERE account = ?1 AND "
                                "track_id IN (" + ids + ")");
      auto outbox = conn.prepare("SELECT track_id, state, error FROM outbox WHERE account = ?1 AND track_id IN (" +
                                 ids + ")");
      for (auto* statement : {links ? &*links : nullptr, outbox ? &*outbox : nullptr}) {
        if (!statement) continue;
        statement->bind(1, account);
        for (std::size_t i = 0; i < count; ++i) statement->bind(static_cast<int>(i) + 2, (*only)[first + i].id);
      }
      while (links && links->step().value_or(false))
        view.links.insert_or_assign(links->text(0), LinkRow{links->text(0), links->text(1), links->text(2)});
      if (outbox) read_outbox(*outbox);
    }
  }
  view.album_being_sent = std::move(being_sent);
  return view;
}

// Album records in the order of each album's first row in the table (the order a plain read of
// the table gives and the listings' stable sorts start from), with those first rowids. Records are
// shared read-only between the kept values that hold them, so that bringing the kept ones up to
// date after a change copies only the records it changes.
using SharedRecord = std::shared_ptr<const nlohmann::json>;
using AlbumPositions = std::unordered_map<std::string, std::size_t>;  // album id -> index of its record
struct AlbumSummaries {
  std::vector<SharedRecord> records;
  std::vector<std::int64_t> first_rowids;  // ascending, one per record
  // Where each album's record is, so that a few albums' records are found without a walk through
  // every record; handed on while the records keep their places.
  std::shared_ptr<const AlbumPositions> positions;
  // The starred ids the records were made under, so that a change of the stars copies only the
  // records whose star changed.
  std::set<std::string, std::less<>> starred;
};

const std::string& record_id(const SharedRecord& record) { return (*record)["id"].get_ref<const std::string&>(); }

std::shared_ptr<const AlbumPositions> positions_of(const std::vector<SharedRecord>& records) {
  auto positions = std::make_shared<AlbumPositions>();
  positions->reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) positions->emplace(record_id(records[i]), i);
  return positions;
}

// Every album's record, read now.
AlbumSummaries read_album_summaries(sql::Database& conn, const std::optional<std::string>& account,
                                    std::optional<std::string> being_sent) {
  const auto online = account ? std::optional(online_view(conn, *account, std::move(being_sent), nullptr)) : std::nullopt;
  const auto starred = starred_ids(conn);
  // Read album by album, so that only one album's rows (each row is large) are held at a time.
  std::vector<std::pair<std::int64_t, nlohmann::json>> records;
  std::vector<TrackRow> album;
  std::int64_t first_rowid = 0;
  const auto finish_album = [&] {
    if (album.empty()) return;
    records.emplace_back(first_rowid,
                         album_json(album, starred.contains(album.front().album_id), online ? &*online : nullptr));
    album.clear();
  };
  for_each_track_by_album(conn, [&](TrackRow&& row, std::int64_t rowid) {
    if (!album.empty() && album.front().album_id != row.album_id) finish_album();
    if (album.empty()) first_rowid = rowid;
    album.push_back(std::move(row));
  });
  finish_album();
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  AlbumSummaries summaries;
  summaries.records.reserve(records.size());
  summaries.first_rowids.reserve(records.size());
  for (auto& [rowid, record] : records) {
    summaries.first_rowids.push_back(rowid);
    summaries.records.push_back(std::make_shared<const nlohmann::json>(std::move(record)));
  }
  summaries.positions = positions_of(summaries.records);
  summaries.starred = starred;
  return summaries;
}

// The kept records with those of `albums` made again from their rows as they are now: an album
// without rows left drops out, one new or with a new first row goes to its place.
AlbumSummaries with_albums_read_again(sql::Database& conn, const AlbumSummaries& kept,
                                      const std::set<std::string, std::less<>>& albums,
                                      const std::optional<std::string>& account,
                                      const std::optional<std::string>& being_sent) {
  std::vector<std::pair<std::int64_t, nlohmann::json>> remade;
  const auto starred = starred_ids(conn);
  auto first_row = conn.prepare("SELECT min(rowid) FROM tracks WHERE album_id = ?1");
  for (const auto& album_id : albums) {
    // In table order within the album, as the whole read gives them.
    const auto rows = query_tracks(conn, "WHERE album_id = ?1 ORDER BY rowid", {album_id}, RowFields::for_albums);
    if (rows.empty() || !first_row) continue;
    first_row->reset();
    first_row->bind(1, album_id);
    if (!first_row->step().value_or(false)) continue;
    const std::int64_t first_rowid = first_row->integer(0);
    const auto online = account ? std::optional(online_view(conn, *account, being_sent, &rows)) : std::nullopt;
    remade.emplace_back(first_rowid, album_json(rows, starred.contains(album_id), online ? &*online : nullptr));
  }
  // An edit mostly leaves every album where it was: each record made again then takes its place.
  const auto in_place = [&](const std::pair<std::int64_t, nlohmann::json>& record) {
    const auto found = kept.positions->find(record.second["id"].get_ref<const std::string&>());
    return found != kept.positions->end() && kept.first_rowids[found->second] == record.first;
  };
  if (remade.size() == albums.size() && std::all_of(remade.begin(), remade.end(), in_place)) {
    AlbumSummaries summaries = kept;
    for (auto& [rowid, record] : remade) {
      const std::size_t at = kept.positions->at(record["id"].get_ref<const std::string&>());
      summaries.records[at] = std::make_shared<const nlohmann::json>(std::move(record));
    }
    return summaries;
  }
  std::sort(remade.begin(), remade.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  AlbumSummaries summaries;
  summaries.starred = kept.starred;  // those of the records kept as they were
  summaries.records.reserve(kept.records.size() + remade.size());
  summaries.first_rowids.reserve(kept.records.size() + remade.size());
  auto next_remade = remade.begin();
  const auto add_remade_before = [&](std::optional<std::int64_t> rowid) {
    for (; next_remade != remade.end() && (!rowid || next_remade->first < *rowid); ++next_remade) {
      summaries.first_rowids.push_back(next_remade->first);
      summaries.records.push_back(std::make_shared<const nlohmann::json>(std::move(next_remade->second)));
    }
  };
  for (std::size_t i = 0; i < kept.records.size(); ++i) {
    if (albums.contains(record_id(kept.records[i]))) continue;
    add_remade_before(kept.first_rowids[i]);
    summaries.first_rowids.push_back(kept.first_rowids[i]);
    summaries.records.push_back(kept.records[i]);
  }
  add_remade_before(std::nullopt);
  // An edit mostly leaves every album where it was.
  bool same_places = summaries.records.size() == kept.records.size();
  for (std::size_t i = 0; same_places && i < kept.records.size(); ++i)
    same_places = summaries.records[i] == kept.records[i] || record_id(summaries.records[i]) == record_id(kept.records[i]);
  summaries.positions = same_places ? kept.positions : positions_of(summaries.records);
  return summaries;
}

// What album records depend on: the tracks, links and queue rows, the stars (apart, below), the
// account whose online state they show and the album being sent.
struct SummariesKey {
  TablesMark rows;
  TablesMark stars;
  std::optional<std::string> account;
  std::optional<std::string> album_being_sent;
  friend bool operator==(const SummariesKey&, const SummariesKey&) = default;
};

// Album records are built for every track of the library; they are kept until their tables, the
// account or the album being sent change. A change of the stars alone (the most frequent change)
// only sets their "starred" again; updates and deletions of a few tracks (an edit, a removal)
// make only their albums' records again.
LatestDerived<SummariesKey, AlbumSummaries>& latest_summaries() {
  static LatestDerived<SummariesKey, AlbumSummaries> latest;
  return latest;
}

// Beyond this many changed tracks, reading every row costs less than reading album by album.
constexpr std::size_t most_changes_followed = 256;

// The albums touched by the changes of tracks between the kept key and `key` (none when the rows
// stand), when the links, the queue, the account and the album being sent stayed and the log tells
// every change.
std::optional<std::set<std::string, std::less<>>> albums_touched_since(sql::Database& conn, const SummariesKey& kept,
                                                                       const SummariesKey& key) {
  if (kept.account != key.account || kept.album_being_sent != key.album_being_sent) return std::nullopt;
  if (kept.rows == key.rows) return std::set<std::string, std::less<>>();
  if (kept.rows.whole || key.rows.whole) return std::nullopt;
  constexpr auto tracks = static_cast<std::size_t>(CountedTable::tracks);
  for (std::size_t table = 0; table < counted_table_count; ++table)
    if (table != tracks && kept.rows.counts[table] != key.rows.counts[table]) return std::nullopt;
  const auto changes = track_changes_between(conn, kept.rows.counts[tracks], key.rows.counts[tracks],
                                             kept.rows.last_track_rowid, most_changes_followed);
  if (!changes) return std::nullopt;
  std::set<std::string, std::less<>> albums;
  for (const auto& change : *changes) {
    if (change.old_album_id) albums.insert(*change.old_album_id);
    if (change.album_id) albums.insert(*change.album_id);
  }
  return albums;
}

// The records with "starred" as `starred` says; only the records of ids starred or unstarred since
// are copied.
AlbumSummaries with_stars(const AlbumSummaries& kept, std::set<std::string, std::less<>> starred) {
  AlbumSummaries summaries = kept;
  std::vector<std::string> changed_ids;
  std::set_symmetric_difference(kept.starred.begin(), kept.starred.end(), starred.begin(), starred.end(),
                                std::back_inserter(changed_ids));
  for (const auto& id : changed_ids) {
    const auto found = kept.positions->find(id);
    if (found == kept.positions->end()) continue;  // not an album's id
    auto changed = std::make_shared<nlohmann::json>(*kept.records[found->second]);
    (*changed)["starred"] = starred.contains(id);
    summaries.records[found->second] = std::move(changed);
  }
  summaries.starred = std::move(starred);
  return summaries;
}

// The latest kept records brought up to date for `key`, when what changed since can be followed:
// the stars (set again on every record) and updates or deletions of tracks the log tells (their
// albums read again); none when every album must be read again.
std::shared_ptr<const AlbumSummaries> followed_from_latest(sql::Database& conn, const SummariesKey& key) {
  const auto latest = latest_summaries().latest();
  if (!latest) return nullptr;
  const auto& [kept_key, kept] = *latest;
  const bool stars_changed = kept_key.stars != key.stars;
  if (stars_changed && (kept_key.stars.whole || key.stars.whole)) return nullptr;
  const auto albums = albums_touched_since(conn, kept_key, key);
  if (!albums) return nullptr;
  auto summaries = albums->empty() ? std::make_shared<AlbumSummaries>(*kept)
                                   : std::make_shared<AlbumSummaries>(with_albums_read_again(
                                         conn, *kept, *albums, key.account, key.album_being_sent));
  if (stars_changed) *summaries = with_stars(*summaries, starred_ids(conn));
  latest_summaries().keep(key, summaries, false);
  return summaries;
}

// Reading every album filled the page cache with the whole table: its pages go back before the
// caller copies the records into its answer and writes that out, which would otherwise add to the
// cache at the request's peak. (The router frees them too once a request made a kept value again.)
void release_page_cache(sql::Database& conn) { (void)conn.exec("PRAGMA shrink_memory"); }

// The album records for the database as it is now: the kept ones, those brought up to date from
// what changed, or (with `may_read_every_album`, else none) every album read again.
std::shared_ptr<const AlbumSummaries> current_summaries(sql::Database& conn, bool may_read_every_album) {
  const auto session = latest_request_session();
  const std::optional<std::string> account = session ? std::optional(account_key(*session)) : std::nullopt;
  std::optional<std::string> being_sent = session ? album_being_sent() : std::nullopt;
  const auto rows = tables_mark(conn, {CountedTable::tracks, CountedTable::links, CountedTable::outbox});
  const auto stars = tables_mark(conn, {CountedTable::stars});
  if (!rows || !stars) {
    if (!may_read_every_album) return nullptr;
    auto summaries = std::make_shared<const AlbumSummaries>(read_album_summaries(conn, account, std::move(being_sent)));
    release_page_cache(conn);
    return summaries;
  }
  SummariesKey key{*rows, *stars, account, being_sent};
  if (auto kept = latest_summaries().find(key)) return kept;
  if (auto followed = followed_from_latest(conn, key)) return followed;
  if (!may_read_every_album) return nullptr;
  auto summaries = std::make_shared<const AlbumSummaries>(read_album_summaries(conn, account, std::move(being_sent)));
  latest_summaries().keep(std::move(key), summaries);
  release_page_cache(conn);
  return summaries;
}

}  // namespace

void set_latest_request_session(const std::optional<Session>& session) {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  slot.session = session;
}

std::optional<Session> latest_request_session() {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  return slot.session;
}

void set_upload_album_source(std::function<std::optional<std::string>()> source) {
  auto& slot = upload_source();
  std::lock_guard lock(slot.mutex);
  slot.source = std::move(source);
}

std::optional<AlbumOnlineView> load_album_online_view(sql::Database& conn, const std::vector<TrackRow>* only) {
  const auto session = latest_request_session();
  if (!session) return std::nullopt;
  return online_view(conn, account_key(*session), album_being_sent(), only);
}

nlohmann::json album_json(sql::Database& conn, const std::vector<TrackRow>& rows, bool starred) {
  const auto online = load_album_online_view(conn, &rows);
  return album_json(rows, starred, online ? &*online : nullptr);
}

nlohmann::json album_json(const std::vector<TrackRow>& rows, bool starred, const AlbumOnlineView* online) {
  return album_json(RowRefs(rows.begin(), rows.end()), starred, online);
}

nlohmann::json album_json(const std::vector<std::reference_wrapper<const TrackRow>>& rows, bool starred,
                          const AlbumOnlineView* online) {
  RowRefs ordered = rows;
  sort_track_refs_in_album_order(ordered);
  const TrackRow& first = ordered.front();

  bool one_suffix = true;
  bool every_sample = true;
  bool has_art = false;
  bool all_missing = true;
  double duration = 0;
  std::int64_t art_version = first.mtime;
  std::int64_t created = first.added_at;
  std::optional<std::int64_t> year;
  const std::optional<std::string>* genre = nullptr;
  for (const TrackRow& row : ordered) {
    one_suffix = one_suffix && row.suffix == first.suffix;
    every_sample = every_sample && row.sonvella;
    has_art = has_art || row.has_art;
    all_missing = all_missing && row.missing;
    duration += row.duration;
    art_version = std::max(art_version, row.mtime);
    created = std::min(created, row.added_at);
    if (row.year && (!year || *row.year < *year)) year = row.year;
    if (!genre && row.genre) genre = &row.genre;
  }
  const std::string badge =
      one_suffix ? badge_label(first.suffix, every_sample, greatest(ordered, &TrackRow::bit_depth),
                               greatest(ordered, &TrackRow::sample_rate), greatest(ordered, &TrackRow::bit_rate))
                 : "Mixed";
  nlohmann::json record = {
      {"id", first.album_id},
      {"name", first.album},
      {"artist", first.album_artist},
      {"artistId", first.artist_id},
      {"year", year ? nlohmann::json(*year) : nlohmann::json(nullptr)},
      {"genre", genre ? nlohmann::json(**genre) : nlohmann::json(nullptr)},
      {"trackCount", rows.size()},
      // Half away from zero, kept a floating-point number (2512.0).
      {"duration", std::isfinite(duration) ? nlohmann::json(std::round(duration)) : nlohmann::json(nullptr)},
      {"badge", badge},
      {"sonvella", every_sample},
      {"hasArt", has_art},
      {"artVersion", art_version},
      {"starred", starred},
      {"createdAt", utc_time_text(created)},
      {"owner", nullptr},
      {"location", "computer"},
      {"unavailable", all_missing ? nlohmann::json("Drive not connected") : nlohmann::json(nullptr)},
  };
  if (online) add_online_keys(record, rows, *online);
  return record;
}

std::vector<TrackRow> album_track_rows(sql::Database& conn, std::string_view album_id) {
  auto rows = query_tracks(conn, "WHERE album_id = ?1", {std::string(album_id)});
  sort_track_rows_in_album_order(rows);
  return rows;
}

std::optional<nlohmann::json> album_detail(sql::Database& conn, std::string_view album_id) {
  const auto rows = album_track_rows(conn, album_id);
  if (rows.empty()) return std::nullopt;
  const bool starred = starred_ids(conn).contains(album_id);
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto& row : rows) tracks.push_back(track_json(row));
  return nlohmann::json{{"album", album_json(conn, rows, starred)}, {"tracks", std::move(tracks)}, {"savingFiles", 0}};
}

std::vector<nlohmann::json> album_summaries(sql::Database& conn) {
  const auto summaries = current_summaries(conn, true);
  std::vector<nlohmann::json> records;
  records.reserve(summaries->records.size());
  for (const auto& record : summaries->records) records.push_back(*record);
  return records;
}

std::optional<std::vector<nlohmann::json>> kept_album_records(sql::Database& conn,
                                                              const std::vector<std::string>& album_ids) {
  const auto summaries = current_summaries(conn, false);
  if (!summaries) return std::nullopt;
  std::vector<nlohmann::json> records;
  records.reserve(album_ids.size());
  for (const auto& id : album_ids)
    if (const auto found = summaries->positions->find(id); found != summaries->positions->end())
      records.push_back(*summaries->records[found->second]);
  return records;
}

std::set<std::string, std::less<>> starred_ids(sql::Database& conn) {
  std::set<std::string, std::less<>> ids;
  auto statement = conn.prepare("SELECT id FROM stars");
  if (!statement) return ids;
  while (true) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    if (statement->is_text(0)) ids.insert(statement->text(0));
  }
  return ids;
}

std::expected<void, std::string> set_star(sql::Database& conn, std::string_view id, bool starred) {
  if (!is_local_id(id)) return std::unexpected(std::string("Not a local id"));
  auto statement = conn.prepare(starred ? "INSERT OR IGNORE INTO stars (id) VALUES (?1)" : "DELETE FROM stars WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, id);
  return statement->run();
}

}  // namespace sonvella

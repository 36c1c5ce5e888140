/*
 * Works on the `links` table in SQL, one prepared statement per job, and turns its rows into maps,
 * a shared album id or track lists. A link is written first and only then is the track's `outbox`
 * row removed, so the two tables hand a track over in that order. Functions given a
 * `sql::Database&` run under a lock the caller already holds, while the two that take a `Library&`
 * lock it themselves. Reading an album combines both id kinds: local ids go straight to the track
 * rows, online ids go through the account's links first.
 */
#include "apps/desktop/library/api/links.h"

#include <algorithm>

#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/online_clock.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/service/account.h"

namespace sonvella {

void link_track(sql::Database& conn, const Session& session, std::string_view track_id,
                std::string_view server_track_id, std::string_view server_album_id, std::string_view sha256,
                std::string_view how) {
  const auto account = account_key(session);
  // The update list leaves out `linked_at`, so the time bound as ?7 counts only for a new row. A
  // track linked at 1000 and linked again at 2000 gets the new server ids but still reads 1000.
  auto upsert = conn.prepare(
      "INSERT INTO links (account, track_id, server_track_id, server_album_id, sha256, how, linked_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (account, track_id) DO UPDATE SET "
      "server_track_id = excluded.server_track_id, server_album_id = excluded.server_album_id, "
      "sha256 = excluded.sha256, how = excluded.how");
  if (!upsert) return;
  upsert->bind(1, account).bind(2, track_id).bind(3, server_track_id).bind(4, server_album_id).bind(5, sha256);
  upsert->bind(6, how).bind(7, online_now_seconds());
  // A track whose link couldn't be written keeps its queue row: it is still to be put online.
  if (!upsert->run()) return;
  // Bound to the account as well as the track: the same file may still be queued for another
  // account, and that row must stay.
  if (auto dequeue = conn.prepare("DELETE FROM outbox WHERE account = ?1 AND track_id = ?2")) {
    dequeue->bind(1, account).bind(2, track_id);
    (void)dequeue->run();
  }
}

// The key and the track id are worked out before the lock is taken, so it is held only for the
// delete.
void unlink_track(Library& library, const Session& session, std::string_view path) {
  const auto account = account_key(session);
  const auto track_id = track_id_for_path(path);
  auto hold = library.conn.lock();
  if (auto statement = hold->prepare("DELETE FROM links WHERE account = ?1 AND track_id = ?2")) {
    statement->bind(1, account).bind(2, track_id);
    (void)statement->run();
  }
}

void unlink_online_album(Library& library, const Session& session, std::string_view server_album_id) {
  const auto account = account_key(session);
  auto hold = library.conn.lock();
  if (auto statement = hold->prepare("DELETE FROM links WHERE account = ?1 AND server_album_id = ?2")) {
    statement->bind(1, account).bind(2, server_album_id);
    (void)statement->run();
  }
}

std::unordered_map<std::string, LinkRow> links_by_track(sql::Database& conn, const std::string& account) {
  std::unordered_map<std::string, LinkRow> links;
  auto statement = conn.prepare("SELECT track_id, server_track_id, server_album_id FROM links WHERE account = ?1");
  if (!statement) return links;
  statement->bind(1, account);
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    // A row with a NULL or non-text column is passed over, so each `LinkRow` handed out holds
    // three real texts, though they may be empty.
    if (!statement->is_text(0) || !statement->is_text(1) || !statement->is_text(2)) continue;
    auto track_id = statement->text(0);
    links.insert_or_assign(track_id, LinkRow{track_id, statement->text(1), statement->text(2)});
  }
  return links;
}

std::unordered_map<std::string, LinkRow> links_by_track(sql::Database& conn, const Session& session) {
  return links_by_track(conn, account_key(session));
}

std::optional<std::string> shared_online_album_id(sql::Database& conn, const Session& session,
                                                  const std::vector<TrackRow>& tracks) {
  if (tracks.empty()) return std::nullopt;
  // Loads the account's links once and looks each track up in the map, rather than running a query
  // per track.
  const auto links = links_by_track(conn, session);
  if (links.empty()) return std::nullopt;
  std::optional<std::string> shared;
  for (const auto& track : tracks) {
    const auto found = links.find(track.id);
    // One unlinked track, or one whose album isn't known yet, settles the answer for the whole
    // list.
    if (found == links.end() || found->second.server_album_id.empty()) return std::nullopt;
    // Tracks linked to albums A, A and B give none at the third; A, A and A give A.
    if (shared && *shared != found->second.server_album_id) return std::nullopt;
    shared = found->second.server_album_id;
  }
  return shared;
}

// Consumes the list, so repeated calls walk through it. With ids a, b, c and b gone from `tracks`,
// the first call returns a, the second drops b and returns c, and the third returns none.
std::optional<TrackRow> track_by_id_row(sql::Database& conn, std::vector<std::string>& remaining_ids) {
  while (!remaining_ids.empty()) {
    // Moved out before the erase, which destroys the front element.
    const auto id = std::move(remaining_ids.front());
    remaining_ids.erase(remaining_ids.begin());
    auto rows = query_tracks(conn, "WHERE id = ?1", {id});
    if (!rows.empty()) return std::move(rows.front());
  }
  return std::nullopt;
}

std::vector<TrackRow> local_tracks_of_album(sql::Database& conn, const std::optional<Session>& session,
                                            std::string_view album_id) {
  if (is_local_id(album_id)) {
    auto rows = query_tracks(conn, "WHERE album_id = ?1", {std::string(album_id)});
    sort_track_rows_in_album_order(rows);
    return rows;
  }
  if (!session) return {};
  std::vector<std::string> ids;
  if (auto statement = conn.prepare("SELECT track_id FROM links WHERE account = ?1 AND server_album_id = ?2")) {
    statement->bind(1, account_key(*session)).bind(2, album_id);
    for (;;) {
      const auto stepped = statement->step();
      // Three outcomes are told apart here: a failed step or a non-text id discards the list, a
      // step without a row ends the loop normally, and a row adds its id.
      if (!stepped || (*stepped && !statement->is_text(0))) {
        ids.clear();  // a failed read leaves no partial list behind
        break;
      }
      if (!*stepped) break;
      ids.push_back(statement->text(0));
    }
  }
  std::vector<TrackRow> rows;
  while (auto row = track_by_id_row(conn, ids)) rows.push_back(std::move(*row));
  // The links query has no ORDER BY, so the order has to be made here.
  sort_track_rows_by_path(rows);
  return rows;
}

}  // namespace sonvella

/*
 * Keeps the upload queue, one outbox row per account and track. Rows come in as 'waiting', either
 * from track rows already read (queue_tracks) or straight inside the database (queue_selection);
 * waiting_upload_row hands out a row only in that state, and set_outbox_state moves it on. Both
 * ways in leave a track's existing row alone, so queueing it again neither restarts nor doubles
 * it. Functions that get a Library take its lock themselves, those that get a connection run under
 * the caller's hold.
 */
#include "apps/desktop/library/online/queue.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/api/online_clock.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/online/selection.h"
#include "apps/desktop/service/account.h"

namespace sonvella {

std::uint64_t queue_tracks(sql::Database& conn, const Session& session, const std::vector<TrackRow>& tracks,
                           std::string_view convert) {
  const auto account = account_key(session);
  const auto links = links_by_track(conn, account);
  auto insert = conn.prepare(
      "INSERT OR IGNORE INTO outbox (account, track_id, state, convert, added_at) VALUES (?1, ?2, 'waiting', ?3, ?4)");
  if (!insert) return 0;
  // One transaction: a whole library queued at once commits once, not once per track. (When one is
  // already open, the rows join it.)
  sql::Transaction transaction(conn);
  std::uint64_t added = 0;
  for (const auto& track : tracks) {
    if (links.contains(track.id) || track.missing || track.placeholder) continue;
    insert->reset();
    insert->bind(1, account).bind(2, track.id).bind(3, convert).bind(4, online_now_seconds());
    // changes() is 0 for an insert that was ignored, so of 5 tracks with 1 linked and 1 queued
    // before, added ends at 3. A failed insert is passed over and the next track goes on.
    if (insert->run()) added += static_cast<std::uint64_t>(conn.changes());
  }
  if (transaction.begun() && !transaction.commit()) return 0;  // rolled back: nothing was added
  return added;
}

std::uint64_t queue_selection(sql::Database& conn, const Session& session, const Selection& selection,
                              std::string_view convert) {
  const auto account = account_key(session);
  // Read once, so the rows of one selection share the same added_at.
  const auto now = online_now_seconds();
  sql::Transaction transaction(conn);
  std::uint64_t added = 0;
  // ?4 names the part: a folder or an album; `all` needs none.
  const auto queue_part = [&](std::string_view part, const std::optional<std::string>& value) -> sql::Status {
    // part is empty or begins with a space and AND, as the WHERE clause is already open; the
    // folder or album id itself goes in through ?4 and not into the text.
    auto insert = conn.prepare(
        std::string("INSERT OR IGNORE INTO outbox (account, track_id, state, convert, added_at)\n"
                    "SELECT ?1, t.id, 'waiting', ?2, ?3 FROM tracks t\n"
                    "WHERE t.missing = 0 AND t.placeholder = 0\n"
                    "AND NOT EXISTS (SELECT 1 FROM links l WHERE l.account = ?1 AND l.track_id = t.id)") +
        std::string(part));
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, account).bind(2, convert).bind(3, now);
    if (value) insert->bind(4, *value);
    if (auto done = insert->run(); !done) return done;
    added += static_cast<std::uint64_t>(conn.changes());
    return {};
  };
  sql::Status done;
  if (selection.all) {
    done = queue_part("", std::nullopt);
  } else {
    // A track in both the folder and one of the albums is added and counted once, as the later
    // insert ignores it: a folder of 10 tracks and an album of 12 that shares those 10 give 10 + 2
    // = 12.
    if (selection.folder) done = queue_part(" AND t.folder = ?4", selection.folder);
    for (const auto& album : selection.albums) {
      if (!done) break;
      done = queue_part(" AND t.album_id = ?4", album);
    }
  }
  // A failed part, or a failed commit, rolls everything back: nothing was added. (When a
  // transaction was already open, the rows join it, as with queue_tracks.)
  if (!done) return 0;
  if (transaction.begun() && !transaction.commit()) return 0;
  return added;
}

std::set<std::string> queued_track_ids(sql::Database& conn, const Session& session) {
  std::set<std::string> ids;
  auto statement = conn.prepare("SELECT track_id FROM outbox WHERE account = ?1");
  if (!statement) return ids;
  statement->bind(1, account_key(session));
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    if (statement->is_text(0)) ids.insert(statement->text(0));
  }
  return ids;
}

bool still_queued(Library& library, const Session& session, std::string_view track_id) {
  const auto account = account_key(session);
  auto hold = library.conn.lock();
  auto statement = hold->prepare("SELECT 1 FROM outbox WHERE account = ?1 AND track_id = ?2");
  if (!statement) return false;
  statement->bind(1, account).bind(2, track_id);
  return statement->step().value_or(false);
}

void set_outbox_state(Library& library, const Session& session, std::string_view track_id, std::string_view state,
                      const std::optional<std::string>& error) {
  const auto account = account_key(session);
  auto hold = library.conn.lock();
  // An UPDATE and not an upsert: a row cancelled in the meantime is not brought back. convert,
  // decision and the stored upload stay as they are.
  auto statement = hold->prepare("UPDATE outbox SET state = ?3, error = ?4 WHERE account = ?1 AND track_id = ?2");
  if (!statement) return;
  statement->bind(1, account).bind(2, track_id).bind(3, state).bind(4, error);
  (void)statement->run();
}

std::optional<WaitingUpload> waiting_upload_row(sql::Database& conn, const Session& session, TrackRow track) {
  auto statement = conn.prepare(
      "SELECT convert, decision, upload_url, upload_sha256 FROM outbox WHERE account = ?1 AND track_id = ?2 AND "
      "state = 'waiting'");
  if (!statement) return std::nullopt;
  statement->bind(1, account_key(session)).bind(2, track.id);
  // No row, a failing step and a convert that is not text all give none; the three other columns
  // may be NULL and become empty optionals.
  if (!statement->step().value_or(false) || !statement->is_text(0)) return std::nullopt;
  const auto optional_text = [&](int column) {
    return statement->is_text(column) ? std::optional(statement->text(column)) : std::nullopt;
  };
  return WaitingUpload{std::move(track), statement->text(0), optional_text(1), optional_text(2), optional_text(3)};
}

void notify_online_changed(App& app) {
  // Cleared before the event goes out, so that a page asking again on the event is not answered
  // from the old cache.
  clear_server_json_cache();
  app.emit("online", nullptr);
}

bool is_convert_value(std::string_view text) {
  return text == "keep" || text == "flac" || text == "aac" || text == "mp3";
}

}  // namespace sonvella

/*
 * Answers two questions as JSON: how the account's queue stands, and what a selection holds.
 * online_status_json starts from the empty status and overwrites the keys it can read, so a
 * statement that fails leaves the zero, null or empty list in place; what is being sent now comes
 * from upload_status_snapshot and not from the database. online_summary_json walks the tracks of
 * the selection and puts each row in exactly one of four groups.
 */
#include "apps/desktop/library/online/online_status.h"

#include <limits>
#include <unordered_set>

#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/service/account.h"

namespace sonvella {
namespace {

// Carries every key of the answer, so the page finds the same shape when signed out, after a
// failed read and with an empty queue.
nlohmann::ordered_json empty_status() {
  return {{"waiting", 0}, {"confirm", 0}, {"full", 0},       {"failed", 0},
          {"current", nullptr}, {"sent", 0}, {"total", 0}, {"error", nullptr},
          {"attention", nlohmann::ordered_json::array()}};
}

nlohmann::ordered_json shown_error(sql::Database& conn, const std::string& account) {
  // The comparison state = 'full' is 1 or 0, so descending order puts a full row's error before a
  // failed one's. Which of several rows in the same state is shown is left open.
  auto statement = conn.prepare(
      "SELECT error FROM outbox WHERE account = ?1 AND state IN ('full', 'failed') AND error IS NOT NULL "
      "ORDER BY state = 'full' DESC LIMIT 1");
  if (!statement) return nullptr;
  statement->bind(1, account);
  if (!statement->step().value_or(false) || !statement->is_text(0)) return nullptr;
  return statement->text(0);
}

nlohmann::ordered_json attention(sql::Database& conn, const std::string& account) {
  auto list = nlohmann::ordered_json::array();
  // One entry per album and state, so an album with 2 songs in 'confirm' and 1 in 'failed' comes
  // twice, with songs 2 and 1; the limit of 20 counts entries, not albums. Queue rows whose track
  // is gone fall out through the join.
  auto statement = conn.prepare(
      "SELECT t.album_id, t.album, o.state, count(*) FROM outbox o JOIN tracks t ON t.id = o.track_id\n"
      "WHERE o.account = ?1 AND o.state IN ('confirm', 'full', 'failed')\n"
      "GROUP BY t.album_id, o.state ORDER BY o.state = 'confirm' DESC, t.album LIMIT 20");
  if (!statement) return list;
  statement->bind(1, account);
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    if (!statement->is_text(0) || !statement->is_text(1) || !statement->is_text(2) || !statement->is_integer(3)) continue;
    list.push_back({{"albumId", statement->text(0)},
                    {"album", statement->text(1)},
                    {"state", statement->text(2)},
                    {"songs", static_cast<std::uint64_t>(std::max<std::int64_t>(statement->integer(3), 0))}});
  }
  return list;
}

}  // namespace

std::uint64_t count_outbox_state(sql::Database& conn, const Session& session, std::string_view state) {
  auto statement = conn.prepare("SELECT count(*) FROM outbox WHERE account = ?1 AND state = ?2");
  if (!statement) return 0;
  statement->bind(1, account_key(session)).bind(2, state);
  if (!statement->step().value_or(false) || !statement->is_integer(0)) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(statement->integer(0), 0));
}

nlohmann::ordered_json online_status_json(Library& library, const std::optional<Session>& session) {
  if (!session) return empty_status();
  const auto account = account_key(*session);
  auto status = empty_status();
  auto hold = library.conn.lock();
  status["error"] = shown_error(hold.db(), account);
  status["attention"] = attention(hold.db(), account);
  // The four counts of count_outbox_state in one walk over the account's rows.
  if (auto counts = hold->prepare("SELECT state, count(*) FROM outbox WHERE account = ?1 GROUP BY state")) {
    // A state without rows gives no group, and its 0 from empty_status stays: with 3 rows waiting
    // and 1 failed, confirm and full are not touched.
    counts->bind(1, account);
    for (;;) {
      const auto stepped = counts->step();
      if (!stepped || !*stepped) break;
      const auto state = counts->text(0);
      if (state == "waiting" || state == "confirm" || state == "full" || state == "failed")
        status[state] = static_cast<std::uint64_t>(std::max<std::int64_t>(counts->integer(1), 0));
    }
  }
  const auto snapshot = upload_status_snapshot();
  if (snapshot.current) {
    const auto& current = *snapshot.current;
    status["current"] = {{"albumId", current.album_id}, {"album", current.album}, {"title", current.title},
                         {"step", current.step}};
  }
  status["sent"] = snapshot.sent;
  status["total"] = snapshot.total;
  return status;
}

nlohmann::ordered_json online_summary_json(Library& library, const Session& session, const Selection& selection) {
  std::uint64_t songs = 0, online = 0, queued = 0, unavailable = 0, to_send = 0;
  std::int64_t to_send_bytes = 0;
  std::unordered_set<std::string> albums;
  const auto account = account_key(session);
  // One pass over what the selection names, the link and the queue row of each track looked up by
  // the database through their keys: no track row, link or queue id is read out whole.
  const auto sum_part = [&](sql::Database& conn, std::string_view part, const std::optional<std::string>& value) {
    auto statement = conn.prepare(
        std::string("SELECT t.album_id, t.size, t.missing != 0 OR t.placeholder != 0,\n"
                    "EXISTS (SELECT 1 FROM links l WHERE l.account = ?1 AND l.track_id = t.id),\n"
                    "EXISTS (SELECT 1 FROM outbox o WHERE o.account = ?1 AND o.track_id = t.id)\n"
                    "FROM tracks t") +
        std::string(part));
    if (!statement) return;
    statement->bind(1, account);
    if (value) statement->bind(2, *value);
    std::string last_album;
    for (;;) {
      const auto stepped = statement->step();
      if (!stepped || !*stepped) break;
      ++songs;
      // Rows come mostly album by album: the set is asked only when the album changes.
      if (const auto album = statement->text_view(0); album != last_album || songs == 1) {
        // The test songs == 1 lets the first row in even when its album id is empty and so equals
        // the initial last_album.
        last_album = album;
        albums.emplace(album);
      }
      // The order of the tests decides: linked before queued before unavailable, and the rest is
      // to be sent. A linked track whose file is missing thus counts as online, and the four
      // counts add up to songs.
      if (statement->integer(3) != 0) {
        ++online;
      } else if (statement->integer(4) != 0) {
        ++queued;
      } else if (statement->integer(2) != 0) {
        ++unavailable;
      } else {
        ++to_send;
        const auto size = statement->integer(1);
        // A sum that would overflow stays at the limit of the type. Overflow needs two operands of
        // the same sign, so the sign of size tells which limit it is.
        if (__builtin_add_overflow(to_send_bytes, size, &to_send_bytes))
          to_send_bytes = size < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      }
    }
  };
  {
    auto hold = library.conn.lock();
    // all wins over the folder and the albums. A selection with none of the three runs no query
    // and gives zeros.
    if (selection.all) {
      sum_part(hold.db(), "", std::nullopt);
    } else {
      if (selection.folder) sum_part(hold.db(), " WHERE t.folder = ?2", selection.folder);
      for (const auto& album : selection.albums) sum_part(hold.db(), " WHERE t.album_id = ?2", album);
    }
  }
  return {{"songs", songs},     {"albums", albums.size()},        {"online", online},
          {"queued", queued},   {"unavailable", unavailable},     {"toSend", to_send},
          {"toSendBytes", to_send_bytes}};
}

}  // namespace sonvella

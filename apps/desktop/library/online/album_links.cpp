/*
 * Reads and deletes the rows of the links table that tie an account's local tracks to an online
 * album. The lookup works on a database its caller has already locked, while the deletion takes
 * the library lock itself and so must be called without it.
 */
#include "apps/desktop/library/online/album_links.h"

#include <unordered_map>

#include "apps/desktop/library/library.h"
#include "apps/desktop/service/account.h"

namespace sonvella {

std::optional<std::string> shared_online_album_id(sql::Database& db, const std::optional<Session>& session,
                                                  const std::vector<TrackRow>& rows) {
  if (!session || rows.empty()) return std::nullopt;
  // Loaded once for the whole account, so each row costs a map lookup instead of a query. If the
  // query can't be prepared, the map stays empty and the first row gives none.
  std::unordered_map<std::string, std::string> album_of_track;
  if (auto query = db.prepare("SELECT track_id, server_album_id FROM links WHERE account = ?1")) {
    query->bind(1, account_key(*session));
    for (;;) {
      auto row = query->step();
      if (!row || !*row) break;
      album_of_track[query->text(0)] = query->text(1);
    }
  }
  std::optional<std::string> shared;
  for (const auto& row : rows) {
    const auto link = album_of_track.find(row.id);
    if (link == album_of_track.end() || link->second.empty()) return std::nullopt;
    if (shared && *shared != link->second) return std::nullopt;
    shared = link->second;
  }
  return shared;
}

void unlink_online_album(Library& library, const std::optional<Session>& session, std::string_view online_album_id) {
  if (!session) return;
  const std::string account = account_key(*session);
  auto hold = library.conn.lock();
  if (auto remove = hold->prepare("DELETE FROM links WHERE account = ?1 AND server_album_id = ?2")) {
    remove->bind(1, account).bind(2, online_album_id);
    (void)remove->run();
  }
}

}  // namespace sonvella

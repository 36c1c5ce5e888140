/*
 * Queues the tracks that have been added to the signed-in account's automatic folders and then
 * wakes the online worker. The lookup is reset before the wake, and the worker is woken even when
 * nothing was queued, since the reset alone can give it work. The lock is released before either
 * call.
 */
#include "apps/desktop/library/online/auto_online.h"

#include <tuple>
#include <vector>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

void online_after_scan_pass(App& app, Library& library) {
  const auto session = load_session(app);
  if (!session) return;
  reset_online_lookup();
  std::uint64_t added = 0;
  {
    auto hold = library.conn.lock();
    std::vector<std::tuple<std::string, std::string, std::int64_t>> folders;
    if (auto statement = hold->prepare("SELECT folder, convert, since FROM auto_online WHERE account = ?1")) {
      statement->bind(1, account_key(*session));
      while (statement->step().value_or(false)) folders.emplace_back(statement->text(0), statement->text(1), statement->integer(2));
    }
    // The folder list is read to its end first, so no query is open while rows are added. `since`
    // is inclusive.
    for (const auto& [folder, convert, since] : folders)
      added += queue_tracks(hold.db(), *session, query_tracks(hold.db(), "WHERE folder = ?1 AND added_at >= ?2", {folder, since}),
                            convert);
  }
  if (added > 0) notify_online_changed(app);
  wake_online_worker();
}

}  // namespace sonvella

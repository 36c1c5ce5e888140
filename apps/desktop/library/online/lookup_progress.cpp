#include "apps/desktop/library/online/lookup_progress.h"

#include "apps/desktop/library/database/library_state.h"

namespace sonvella {
namespace {

// Rows of the path index read per hold of the library lock: a few milliseconds' work, so a poll
// of the page never waits long behind the lookup.
constexpr std::int64_t rows_per_hold = 1000;

}  // namespace

std::vector<LookupCandidate> next_untried_tracks(Library& library, const std::string& account,
                                                 std::string_view after_path, std::size_t limit) {
  std::vector<LookupCandidate> found;
  std::string after(after_path);
  while (found.size() < limit) {
    auto hold = library.conn.lock();
    // Every row of the slice comes back, the wanted ones marked, so that the next slice starts
    // after the last row read whatever became of it.
    auto statement = hold->prepare(
        "SELECT t.path, t.id, t.album_id, t.size, t.mtime,\n"
        "  t.error IS NULL AND t.missing = 0 AND t.placeholder = 0 AND t.id IS NOT NULL\n"
        "  AND NOT EXISTS (SELECT 1 FROM links l WHERE l.account = ?1 AND l.track_id = t.id)\n"
        "  AND NOT EXISTS (SELECT 1 FROM lookups k WHERE k.account = ?1 AND k.track_id = t.id\n"
        "                  AND k.size = t.size AND k.mtime = t.mtime)\n"
        "FROM tracks t WHERE t.path > ?2 ORDER BY t.path LIMIT ?3");
    if (!statement) break;
    statement->bind(1, account).bind(2, after).bind(3, rows_per_hold);
    std::int64_t rows = 0;
    for (;;) {
      const auto stepped = statement->step();
      if (!stepped || !*stepped) break;
      ++rows;
      after = statement->text(0);
      if (statement->integer(5) == 0) continue;
      found.push_back(LookupCandidate{statement->text(1), statement->text(2), after, statement->integer(3),
                                      statement->integer(4)});
      if (found.size() == limit) break;
    }
    if (rows < rows_per_hold) break;  // the end of the library (or a failing step)
  }
  return found;
}

void record_tried_lookups(sql::Database& conn, const std::string& account,
                          std::span<const LookupCandidate* const> tracks) {
  auto statement = conn.prepare("INSERT OR REPLACE INTO lookups (account, track_id, size, mtime) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return;
  for (const auto* track : tracks) {
    statement->bind(1, account).bind(2, track->id).bind(3, track->size).bind(4, track->mtime);
    (void)statement->run();
    statement->reset();
  }
}

void forget_tried_lookups(sql::Database& conn, const std::string& account) {
  if (auto statement = conn.prepare("DELETE FROM lookups WHERE account = ?1")) {
    statement->bind(1, account);
    (void)statement->run();
  }
}

}  // namespace sonvella

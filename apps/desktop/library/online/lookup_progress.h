// The progress of the lookup of copies the Kestle already holds, kept in library.db by account (the
// `lookups` table): which tracks were asked about, as their files were then, and the choice of the
// next ones to ask about. A track is asked about once, and again only after its file changed (its
// row's size or modification time), also across starts of the program.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

struct Library;

// A track to ask the Kestle about, as its row was read.
struct LookupCandidate {
  std::string id;
  std::string album_id;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// The next tracks after `after_path` in path order, at most `limit`, that are to be asked about for
// `account`: a file that is there and read well (not missing, no placeholder, no error), not linked
// for the account, and not asked about as its file now is. Walks the path index a slice at a time,
// each slice under one short hold of the library lock, so that no hold reads the whole library and
// other requests get the lock in between. Takes the lock itself: the caller must not hold it. A
// failing statement ends the walk with what was found so far.
std::vector<LookupCandidate> next_untried_tracks(Library& library, const std::string& account,
                                                 std::string_view after_path, std::size_t limit);

// Records the tracks as asked about for `account`, with the size and modification time their rows
// had when they were read. The caller holds the library lock (and makes it one write with its own
// transaction). A failure leaves them to be asked about again.
void record_tried_lookups(sql::Database& conn, const std::string& account,
                          std::span<const LookupCandidate* const> tracks);

// Forgets every track `account` asked about. The caller holds the library lock; a failure is
// ignored (they stay asked about).
void forget_tried_lookups(sql::Database& conn, const std::string& account);

}  // namespace sonvella

// Album regrouping: recomputes every track's local album and artist id from its album artist,
// album title and the year that counts.
#pragma once
#include <expected>
#include <string>

#include "apps/desktop/library/sqlite.h"

namespace sonvella {

// Caller holds the library lock for the whole call. Writes only rows whose ids change, all in one
// transaction; the database error's text on failure (nothing is then changed).
std::expected<void, std::string> regroup_tracks(sql::Database& db);

}  // namespace sonvella

// library.db: its schema, its migrations (columns added later), and the opening of the program's single connection.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// The schema batch, run on every opening: pragmas, then every table, index and trigger "IF NOT
// EXISTS".
const std::string& library_schema_batch();

// A first scan of an empty library writes its rows faster without the album and artist indexes
// of `tracks` (ids are hashes: each row would land on a page of its own in each) and builds them
// once at its end, sorted. The folder index stays: a scan lists folders in order, so its entries
// are appended. Drops them only when `tracks` has no row, and answers whether it did. Until they
// are built, lookups by album or artist read the whole table; an opening of library.db builds
// them too, so a scan killed in between leaves no index missing for long. The caller holds the
// library lock; the error's text on failure (nothing dropped).
std::expected<bool, std::string> defer_track_lookup_indexes(sql::Database& db);
// Builds whichever of them is missing. The caller holds the library lock.
sql::Status build_track_lookup_indexes(sql::Database& db);

// Opens `file` (creating it when missing), runs the schema batch, then adds `extra_tags` to a
// `tracks` table made before that column existed. The error's text on any failure.
std::expected<sql::Database, std::string> open_library_database(const std::filesystem::path& file);

}  // namespace sonvella

// library.db: its schema, its migrations (columns added later, the id's index made droppable), and the opening of
// the program's single connection.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// The schema batch, run on every opening: pragmas, then every table, index and trigger "IF NOT
// EXISTS".
const std::string& library_schema_batch();

// A first scan of an empty library writes its rows faster without the id, album and artist
// indexes of `tracks` (ids are hashes: each row would land on a page of its own in each, and every
// commit would write those pages again) and builds them once at its end, sorted. The folder index
// stays: a scan lists folders in order, so its entries are appended. Ids stay unique meanwhile:
// each is the hash of its row's path, which its own index keeps unique. Drops them only when
// `tracks` has no row, and answers whether it did. Until they are built, lookups by id, album or
// artist read the whole table; an opening of library.db builds them too, so a scan killed in
// between leaves no index missing for long. The caller holds the library lock; the error's text
// on failure (nothing dropped).
std::expected<bool, std::string> defer_track_lookup_indexes(sql::Database& db);
// Builds whichever of them is missing. The caller holds the library lock.
sql::Status build_track_lookup_indexes(sql::Database& db);

// Moves the change count of `tracks` by `rows`, as its insertion trigger does once a row: for a
// writer that inserts with the connection's triggers off (sql::TriggersOff), in the transaction of
// its rows, so that other connections see the count the trigger would have left. That trigger is
// the only one an insertion into `tracks` fires. The caller holds the library lock.
sql::Status count_track_insertions(sql::Database& db, std::int64_t rows);

// Opens `file` (creating it when missing), runs the schema batch, brings an older file's tables up
// to date and builds any index of `tracks` that is missing. The error's text on any failure.
std::expected<sql::Database, std::string> open_library_database(const std::filesystem::path& file);

}  // namespace sonvella

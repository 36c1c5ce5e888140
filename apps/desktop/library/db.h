// library.db: its schema, its migrations (columns added later), and the opening of the program's single connection.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "apps/desktop/library/sqlite.h"

namespace sonvella {

// The schema batch, run on every opening: pragmas, then every table and index "IF NOT EXISTS".
extern const char* const library_schema_sql;

// Opens `file` (creating it when missing), runs the schema batch, then adds `extra_tags` to a
// `tracks` table made before that column existed. The error's text on any failure.
std::expected<sql::Database, std::string> open_library_database(const std::filesystem::path& file);

}  // namespace sonvella

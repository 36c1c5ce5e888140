// A library.db that SQLite finds damaged: kept aside whole under a name of its own, and what can
// still be read of it copied into the fresh file made in its place. The music folders are also
// kept in a small list beside library.db, so that they come back even when nothing of the file can
// be read.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

struct Library;

// Moves `file` with its "-wal" and "-shm" to "{name}.damaged-{UTC date and time}" beside it (with
// "-2", "-3"... when that name is taken, so an earlier damaged file is never replaced). The new
// path of the main file, or the system's text (nothing moved then, or the main file only). Takes
// no lock.
std::expected<std::filesystem::path, std::string> set_damaged_library_aside(const std::filesystem::path& file,
                                                                            std::int64_t now_seconds);

// Copies every row the damaged file still gives of the library's own tables (folders, tracks, kept
// copies, stars, matches, hashes, links, the upload queue, automatic folders) into `fresh`, one
// row at a time so that a damaged page loses only its own rows. The damaged file is read only. The
// number of rows copied. The caller holds the library lock, or owns `fresh` alone.
std::int64_t recover_library_rows(sql::Database& fresh, const std::filesystem::path& damaged);

// The music folder list beside library.db ("music-folders.json"): written after every change of
// the folders and at every opening; read back only into a library made afresh after damage.
std::filesystem::path music_folder_list_file(const std::filesystem::path& data_folder);
// Writes the library's folders to the list beside its file. A failure is written to standard error
// only: the list is a spare. Takes the library lock for the query, never for the write.
void keep_music_folder_list(Library& library);
// The folders the list holds; none when it is missing or unreadable. Takes no lock.
std::vector<std::string> read_music_folder_list(const std::filesystem::path& data_folder);

}  // namespace sonvella

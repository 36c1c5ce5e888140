// The undo of a tag edit: puts every file of the newest edit among some tracks back from its kept
// copy, then deletes those copies and their `versions` rows.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

struct Library;

// Takes back the newest edit of the tracks (ties of one second go to the track first in the list;
// an edit that a newer one covers in any of its files gives way to that newer one first). The ids
// of the tracks put back, or "Nothing to undo", or the failing step's sentence: files put back
// before it stay put back without copy and row, the rest keep theirs for the next undo. Takes the
// edit lock, then the library lock per statement; the caller holds neither. Emits nothing.
std::expected<std::vector<std::string>, std::string> undo_edit(Library& library, const std::vector<std::string>& track_ids);

// The id of the edit `undo_edit` would take back: the newest by the order edits were made (the
// clock is not asked), except that of edits made within one second the track first in the list
// wins. None when no track has a kept copy. The caller holds the library lock.
std::optional<std::string> edit_to_undo(sql::Database& db, const std::vector<std::string>& track_ids);

// "DELETE FROM versions WHERE id = ?1": the rows deleted, or the database's text. The caller holds
// the library lock.
std::expected<std::int64_t, std::string> delete_version_row(sql::Database& db, std::int64_t id);

}  // namespace sonvella

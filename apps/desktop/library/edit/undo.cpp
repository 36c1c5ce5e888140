#include "apps/desktop/library/edit/undo.h"

#include <mutex>
#include <optional>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/edit/safe_write.h"
#include "common/file_failure.h"

namespace sonvella {
namespace {

struct VersionRow {
  std::int64_t id = 0;
  std::string track_id;
  std::string copy;
};

// Edits are ordered by their rows' ids, which grow in the order the rows were written (a new row
// takes the largest id plus one), never by `created_at`: a clock set back would make a later edit
// look older.
struct NewestEdit {
  std::int64_t created_at = 0;
  std::int64_t id = 0;  // its newest row
  std::string edit_id;
};

std::optional<NewestEdit> newest_edit_of(sql::Database& db, const std::string& track_id) {
  auto query = db.prepare(
      "SELECT created_at, id, edit_id FROM versions WHERE track_id = ?1 ORDER BY id DESC LIMIT 1");
  if (!query) return std::nullopt;
  query->bind(1, track_id);
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  return NewestEdit{query->integer(0), query->integer(1), query->text(2)};
}

std::expected<std::vector<VersionRow>, std::string> version_rows(sql::Database& db, const std::string& edit_id) {
  auto query = db.prepare("SELECT id, track_id, copy FROM versions WHERE edit_id = ?1");
  if (!query) return std::unexpected(query.error());
  query->bind(1, edit_id);
  std::vector<VersionRow> rows;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back({query->integer(0), query->text(1), query->text(2)});
  }
}

bool newer(const NewestEdit& a, const NewestEdit& b) { return a.id > b.id; }

}  // namespace

std::optional<std::string> edit_to_undo(sql::Database& db, const std::vector<std::string>& track_ids) {
  std::optional<NewestEdit> chosen;
  for (const auto& id : track_ids) {
    const auto found = newest_edit_of(db, id);
    if (found && (!chosen || (found->created_at != chosen->created_at && newer(*found, *chosen)))) chosen = found;
  }
  if (!chosen) return std::nullopt;
  // While any file of the chosen edit has a newer edit (its track regrouped elsewhere, or a tie
  // within one second), that newer edit, so that no restore silently discards a later change. Each
  // step moves to a strictly newer row, so this ends.
  for (bool moved = true; moved;) {
    moved = false;
    const auto rows = version_rows(db, chosen->edit_id);
    if (!rows) break;
    for (const auto& row : *rows) {
      const auto newest = newest_edit_of(db, row.track_id);
      if (newest && newest->edit_id != chosen->edit_id && newer(*newest, *chosen)) {
        chosen = newest;
        moved = true;
        break;
      }
    }
  }
  return chosen->edit_id;
}

std::expected<std::int64_t, std::string> delete_version_row(sql::Database& db, std::int64_t id) {
  auto remove = db.prepare("DELETE FROM versions WHERE id = ?1");
  if (!remove) return std::unexpected(remove.error());
  remove->bind(1, id);
  if (auto ran = remove->run(); !ran) return std::unexpected(ran.error());
  return db.changes();
}

std::expected<std::vector<std::string>, std::string> undo_edit(Library& library,
                                                               const std::vector<std::string>& track_ids) {
  expect_library_lock_free();
  std::lock_guard edit_lock(library.edit_lock);
  std::optional<std::string> edit_id;
  {
    auto hold = library.conn.lock();
    edit_id = edit_to_undo(hold.db(), track_ids);
  }
  if (!edit_id) return std::unexpected(std::string("Nothing to undo"));
  std::expected<std::vector<VersionRow>, std::string> rows;
  {
    auto hold = library.conn.lock();
    rows = version_rows(hold.db(), *edit_id);
  }
  if (!rows) return std::unexpected(rows.error());

  std::vector<std::pair<std::string, std::string>> refresh;
  std::vector<std::string> restored;
  for (const auto& row : *rows) {
    const auto info = track_file_info(library, row.track_id);
    if (!info) return std::unexpected(info.error());
    // A copy made anew keeps the kept copy until its row is gone; on a disk without room for it, the
    // kept copy itself is moved back.
    if (auto back = restore_copy(row.copy, info->path); !back && !move_copy_back(row.copy, info->path)) {
      const std::filesystem::path file = info->path;
      return std::unexpected(
          mendable_file_failure(back.error(), "Couldn't put back " + file_name_text(file), path_text(file.parent_path()))
              .value_or(back.error()));
    }
    // The row goes before the copy: a row whose delete fails still has its copy, so a later undo
    // can take the file back again rather than stop at a missing copy.
    {
      auto hold = library.conn.lock();
      if (auto deleted = delete_version_row(hold.db(), row.id); !deleted) return std::unexpected(deleted.error());
    }
    const std::filesystem::path copy = row.copy;
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    std::filesystem::remove(copy.parent_path(), ignored);  // only when empty
    refresh.emplace_back(info->folder, info->path);
    restored.push_back(row.track_id);
  }
  if (auto refreshed = refresh_tracks(library, refresh); !refreshed) return std::unexpected(refreshed.error());
  return restored;
}

}  // namespace sonvella

/*
 * Carries out the page's library commands against the shared `Library`: its database, its folder
 * watcher and its scans. A handler looks that state up for each call and answers with the
 * not-ready text while none is registered. A change to the music folders goes to the database
 * first, then to the folder list kept beside it, then to the watcher, and ends with a scan or a
 * change event, so what follows sees the new rows. The connection lock and the watcher mutex are
 * taken one after the other here, not nested.
 */
#include "apps/desktop/library/library_commands.h"

#include <vector>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/database/damaged_library.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/library_opening.h"
#include "apps/desktop/library/remove/remove_commands.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/scan/watch.h"

namespace sonvella {
namespace {

std::unexpected<std::string> not_ready() { return std::unexpected(std::string(library_not_ready_text)); }

// Binds `path` as ?1 and runs the statement under a lock held for this one call, so a caller that
// runs two in a row lets other threads use the connection in between.
std::expected<void, std::string> run_with_path(Library& library, const char* sql, const std::string& path) {
  auto hold = library.conn.lock();
  auto statement = hold->prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, path);
  return statement->run();
}

// A folder whose music can be read right now: one that is there but can't be listed (no
// permission) has all its tracks marked missing by the scan, as if it were gone.
bool folder_can_be_read(const std::filesystem::path& path) {
  // The overloads with an error code keep a vanished drive or a refused listing from throwing.
  // Opening the iterator sets `error` afresh, so the value returned on speaks of the listing
  // alone.
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return false;
  std::filesystem::directory_iterator listing(path, error);
  return !error;
}

CommandResult library_add_folder(App& app, const CommandCall&) {
  // Asked before the dialog: a folder picked while the library still opens would be lost.
  if (!app.state<Library>()) return not_ready();
  const auto chosen = app.dialogs().pick_folder("Add a music folder");
  // Closing the dialog without a choice is no failure: the page gets false, and true only once the
  // folder has been added.
  if (!chosen || chosen->empty()) return nlohmann::ordered_json(false);
  if (auto added = add_library_folder(app, *chosen); !added) return std::unexpected(added.error());
  return nlohmann::ordered_json(true);
}

// Forgets a folder and its tracks; the music files themselves stay on disk. The change event goes
// out last, when rows, kept list and watcher already agree, so a page that asks again gets the new
// state.
CommandResult library_remove_folder(App& app, const CommandCall& call) {
  auto path = read_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  const auto library = app.state<Library>();
  if (!library) return not_ready();
  {
    // The stored text is matched exactly: another spelling of the same folder removes nothing.
    auto hold = library->conn.lock();
    // Both deletes run under one hold of the lock, so nobody else who takes it finds the folder
    // gone while its tracks are still listed.
    for (const char* sql : {"DELETE FROM folders WHERE path = ?1", "DELETE FROM tracks WHERE folder = ?1"}) {
      auto statement = hold->prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      statement->bind(1, *path);
      if (auto done = statement->run(); !done) return std::unexpected(done.error());
    }
  }
  // Has to follow the deletes: a library rebuilt after damage takes its music folders from this
  // list, and an old one would bring the removed folder back.
  keep_music_folder_list(*library);
  {
    // The watcher can be absent, so the pointer is tested under the mutex that guards it.
    std::lock_guard lock(library->watcher_mutex);
    if (library->watcher) library->watcher->unwatch(*path);
  }
  emit_library_changed(app);
  return {};
}

CommandResult library_folders(App& app, const CommandCall&) {
  const auto library = app.state<Library>();
  if (!library) return not_ready();
  const auto paths = library_folder_paths(*library);
  struct Counts {
    std::int64_t tracks = 0, albums = 0;
  };
  // Matched to `paths` by index. A folder whose count can't be read keeps its zeros instead of
  // failing the whole answer.
  std::vector<Counts> counts(paths.size());
  {
    auto hold = library->conn.lock();
    // Three tracks with the album ids a, a and b count as 3 tracks and 2 albums; tracks without an
    // album id add to the first number only.
    auto query = hold->prepare("SELECT count(*), count(DISTINCT album_id) FROM tracks WHERE folder = ?1");
    // One prepared statement serves all folders, reset before each new binding. If preparing it
    // failed, the loop doesn't start.
    for (std::size_t i = 0; query && i < paths.size(); ++i) {
      query->reset();
      query->bind(1, paths[i]);
      if (auto row = query->step(); row && *row) counts[i] = {query->integer(0), query->integer(1)};
    }
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The lock is released by now: asking a sleeping or network drive whether it can be read may
  // take long, and would otherwise hold up everyone who needs the database.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path path(paths[i]);
    const auto parts = path_components(path);
    nlohmann::ordered_json entry;
    entry["path"] = paths[i];
    // The last component is the display name, "Music" for "/srv/Music". A path without components,
    // or one ending in the root, is shown whole, since nothing shorter would name it.
    entry["name"] = parts.empty() || parts.back() == "/" ? paths[i] : lossy_utf8(parts.back());
    entry["available"] = folder_can_be_read(path);
    entry["tracks"] = counts[i].tracks;
    entry["albums"] = counts[i].albums;
    list.push_back(std::move(entry));
  }
  return list;
}

CommandResult library_status(App& app, const CommandCall&) {
  const auto library = app.state<Library>();
  if (!library) return not_ready();
  return scan_progress(*library);
}

// How the opening of the library stands, for the page: open, or why not yet, what keeps the open
// library from being saved (a full disk), and the name a damaged library.db was kept aside under.
// Answers also while the library isn't open.
CommandResult library_opening(App& app, const CommandCall&) {
  if (!app.state<LibraryOpening>()) return not_ready();
  return library_opening_state(app);
}

// Asks for a scan and answers without its outcome; library_status reports how the scan stands.
CommandResult library_rescan(App& app, const CommandCall&) {
  if (!app.state<Library>()) return not_ready();
  start_scan(app);
  return {};
}

// Takes a track id or an album id. For an album, the track whose path sorts first stands for it:
// of "/m/a/01.flac" and "/m/a/02.flac" the first is shown.
CommandResult library_reveal(App& app, const CommandCall& call) {
  auto id = read_command_arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  const auto library = app.state<Library>();
  if (!library) return not_ready();
  std::optional<std::string> path;
  {
    auto hold = library->conn.lock();
    auto query = hold->prepare("SELECT path FROM tracks WHERE id = ?1 OR album_id = ?1 ORDER BY path LIMIT 1");
    if (!query) return std::unexpected(query.error());
    query->bind(1, *id);
    // The text is read while the statement and the lock still live; the file checks below work on
    // `path` after both are gone.
    if (auto row = query->step(); row && *row) path = path_from_stored_text(query->text_view(0));
  }
  if (!path) return std::unexpected(std::string("Not in your folders"));
  std::error_code error;
  // A missing file leaves `error` clear and gets the program's own sentence. A set `error` means
  // the check itself failed, for instance for lack of permission, and its reason is passed on.
  if (!std::filesystem::exists(*path, error))
    return std::unexpected(error ? error.message() : std::string("That file isn't there anymore"));
  if (!app.opener().reveal(*path)) return std::unexpected(std::string("Couldn't show the file"));
  return {};
}

}  // namespace

namespace {

// A failed write of library.db in the program's words where the user can mend it: a full disk,
// another program holding the file. SQLite's own text otherwise.
std::string library_write_failure(std::string_view action, std::string database_error) {
  if (sql::names_full_disk(database_error))
    return fmt::format("{}: the disk that holds your library is full. Free some space on it and try again.", action);
  if (sql::names_held_file(database_error))
    return fmt::format("{}: another program is using your library file, library.db. Try again once it lets it go.",
                       action);
  // Also the way out for write_new_library_folder's own refusal of a folder already in the
  // library, which reaches the user unchanged.
  return database_error;
}

std::expected<void, std::string> write_new_library_folder(App& app, Library& library,
                                                          const std::filesystem::path& folder);

}  // namespace

// Checks what needs no writing first, then hands over to write_new_library_folder and rewords its
// failures for the user.
std::expected<void, std::string> add_library_folder(App& app, const std::filesystem::path& folder) {
  const auto library = app.state<Library>();
  if (!library) return not_ready();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::unexpected(std::string("That folder isn't there"));
  if (auto written = write_new_library_folder(app, *library, folder); !written)
    return std::unexpected(library_write_failure("Couldn't add the folder", std::move(written.error())));
  return {};
}

namespace {

std::expected<void, std::string> write_new_library_folder(App& app, Library& library,
                                                          const std::filesystem::path& folder) {
  const std::string text = path_text(folder);

  // A copy of the list as it stands now; both loops work on it, so deleting rows below doesn't
  // disturb them.
  const auto existing = library_folder_paths(library);
  // Runs through the whole list before anything is deleted, so a refused folder leaves the library
  // as it was. With "/music" in the library, "/music/jazz" is refused here.
  for (const auto& other : existing)
    if (folder_is_within(folder, other)) return std::unexpected(std::string("That folder is already in your library"));
  // The opposite case: with "/music/jazz" and "/music/rock" in the library, adding "/music"
  // removes both rows and their watches, and the new folder covers them.
  for (const auto& other : existing) {
    if (!folder_is_within(other, folder)) continue;
    // Its tracks come back under the new folder with the same ids (they come from file paths).
    if (auto done = run_with_path(library, "DELETE FROM folders WHERE path = ?1", other); !done) return done;
    if (auto done = run_with_path(library, "DELETE FROM tracks WHERE folder = ?1", other); !done) return done;
    std::lock_guard lock(library.watcher_mutex);
    if (library.watcher) library.watcher->unwatch(other);
  }
  {
    auto hold = library.conn.lock();
    // The list was read under an earlier hold of the lock, so another addition may have stored the
    // same path since; OR IGNORE lets a clashing insert pass without an error.
    auto insert = hold->prepare("INSERT OR IGNORE INTO folders (path, added_at) VALUES (?1, ?2)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, text).bind(2, unix_now_seconds());
    if (auto done = insert->run(); !done) return done;
  }
  keep_music_folder_list(library);
  {
    std::lock_guard lock(library.watcher_mutex);
    // The result is dropped on purpose: a folder that can't be watched still counts as added, and
    // the scan below reads it all the same.
    if (library.watcher) (void)library.watcher->watch(folder);
  }
  // Comes after the row is stored and the watch is set, so the scan finds the folder in the list
  // and files that arrive while it runs can still be noticed.
  start_scan(app);
  return {};
}

}  // namespace

void add_library_commands(CommandTable& table) {
  table.add({"library_add_folder", CommandForm::task, library_add_folder});
  table.add({"library_remove_folder", CommandForm::inline_body, library_remove_folder});
  table.add({"library_folders", CommandForm::inline_body, library_folders});
  table.add({"library_status", CommandForm::inline_body, library_status});
  table.add({"library_opening", CommandForm::inline_body, library_opening});
  table.add({"library_rescan", CommandForm::sync, library_rescan});
  table.add({"library_reveal", CommandForm::sync, library_reveal});
  add_remove_commands(table);
}

}  // namespace sonvella

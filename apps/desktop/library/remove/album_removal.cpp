#include "apps/desktop/library/remove/album_removal.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/remove/online_count.h"
#include "apps/desktop/library/remove/removal_plan.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"
#include "common/file_failure.h"
#include "platform/trash.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

// After the move: walks up from each moved path that held a track's file, removing folders that
// are now empty but for a ".DS_Store", never the music folder itself nor anything outside it.
void clear_emptied_folders(const RemovalPlan& plan) {
  for (const auto& track : plan.tracks) {
    const fs::path music(track.folder);
    for (const auto& moved : plan.paths) {
      if (!path_lies_inside(fs::path(path_from_stored_text(track.path)), moved)) continue;
      for (auto folder = parent_folder(moved); folder; folder = parent_folder(*folder)) {
        if (path_lies_inside(music, *folder) || !path_lies_inside(*folder, music)) break;
        std::error_code ignored;
        fs::remove(*folder / ".DS_Store", ignored);
        if (::rmdir(folder->c_str()) != 0) break;
      }
    }
  }
}

std::expected<void, std::string> run_with(sql::Database& db, const char* sql, const std::string& value) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, value);
  return statement->run();
}

// Deletes the plan's rows in one transaction and collects the online albums of the offline copies
// that the removed tracks belonged to. The caller holds the library lock.
std::expected<std::set<std::string>, std::string> delete_album_rows(sql::Database& db, const RemovalPlan& plan) {
  sql::Transaction transaction(db);
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  std::set<std::string> offline_albums;
  std::set<std::string> album_ids;
  for (const auto& track : plan.tracks) {
    if (auto query = db.prepare("SELECT server_album_id FROM links WHERE track_id = ?1 AND how = 'download' "
                                "AND server_album_id != ''")) {
      query->bind(1, track.id);
      while (true) {
        const auto row = query->step();
        if (!row || !*row) break;
        offline_albums.insert(query->text(0));
      }
    }
    for (const char* sql : {"DELETE FROM tracks WHERE id = ?1", "DELETE FROM links WHERE track_id = ?1",
                            "DELETE FROM outbox WHERE track_id = ?1", "DELETE FROM stars WHERE id = ?1",
                            "DELETE FROM versions WHERE track_id = ?1"})
      if (auto done = run_with(db, sql, track.id); !done) return std::unexpected(done.error());
    if (auto done = run_with(db, "DELETE FROM hashes WHERE path = ?1", track.path); !done)
      return std::unexpected(done.error());
    album_ids.insert(track.album_id);
  }
  // An album keeps its star while any of its tracks is left.
  for (const auto& album : album_ids) {
    auto count = db.prepare("SELECT count(*) FROM tracks WHERE album_id = ?1");
    if (!count) return std::unexpected(count.error());
    count->bind(1, album);
    const auto row = count->step();
    if (!row) return std::unexpected(row.error());
    if (*row && count->integer(0) == 0)
      if (auto done = run_with(db, "DELETE FROM stars WHERE id = ?1", album); !done) return std::unexpected(done.error());
  }
  if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  return offline_albums;
}

// Drops the index entries of the offline copies the removed tracks belonged to. An index that
// exists but can't be read is left exactly as it is rather than rewritten empty.
void forget_offline_copies(App& app, const Session& session, const std::set<std::string>& album_ids) {
  for (const auto& album_id : album_ids) {
    std::lock_guard lock(offline_index_lock());
    auto albums = read_offline_albums_checked(app, session);
    if (!albums) {
      std::fprintf(stderr, "The offline index wasn't changed: %s\n", albums.error().c_str());
      return;
    }
    std::erase_if(*albums, [&](const OfflineAlbum& album) { return album.album_id == album_id; });
    (void)write_offline_albums(app, session, *albums);  // the removal is done either way
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> remove_from_library(App& app, std::string_view id,
                                                                         bool keep_in_kestle) {
  const auto library = app.state<Library>();
  if (!library) return std::unexpected(std::string(library_not_ready_text));
  const auto session = load_session(app);
  std::vector<TrackRow> tracks;
  {
    auto hold = library->conn.lock();
    tracks = local_tracks_of_album(hold.db(), session, id);
  }
  if (tracks.empty()) return std::unexpected(std::string("None of this album's files are in your folders"));

  if (keep_in_kestle) {
    if (!session) return std::unexpected(std::string("Sign in to check your Kestle"));
    const auto counts = count_album_online(*library, *session, server_base_url(app), tracks);
    if (!counts) return std::unexpected(counts.error());
    if (counts->in_kestle != counts->songs)
      return std::unexpected(fmt::format("{} of {} {} aren't in your Kestle yet, so nothing was deleted",
                                         counts->songs - counts->in_kestle, counts->songs,
                                         counts->songs == 1 ? "song" : "songs"));
  }

  std::vector<std::string> answer;
  for (const auto& track : tracks) answer.push_back(track.id);

  // Planned under the edit lock: an edit that ends before it has made all its kept-copy folders,
  // and none can make more until the rows are gone.
  std::unique_lock edit(library->edit_lock);
  const RemovalPlan plan = removal_plan(std::move(tracks));
  if (!plan.paths.empty()) {
    std::vector<fs::path> paths;
    for (const auto& path : plan.paths) {
      std::error_code error;
      const fs::path absolute = fs::absolute(path, error);
      paths.push_back(error ? path : absolute);
    }
    if (auto moved = platform::move_to_trash(paths); !moved) {
      const fs::path folder = plan.folder ? plan.folder->parent_path() : paths.front().parent_path();
      return std::unexpected(mendable_file_failure(moved.error(), "Couldn't move the album's files to the Trash",
                                                   path_text(folder))
                                 .value_or("Couldn't move the files to the Trash: " + moved.error()));
    }
  }
  clear_emptied_folders(plan);

  std::set<std::string> offline_albums;
  {
    auto hold = library->conn.lock();
    auto deleted = delete_album_rows(hold.db(), plan);
    if (!deleted) return std::unexpected(deleted.error());
    offline_albums = std::move(*deleted);
    edit.unlock();
  }
  if (session) forget_offline_copies(app, *session, offline_albums);
  clear_server_json_cache();
  emit_library_changed(app);
  app.emit("online", nullptr);
  return answer;
}

}  // namespace sonvella

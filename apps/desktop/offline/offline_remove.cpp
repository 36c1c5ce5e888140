/*
 * Removes a saved album in an order that lets a failure stop it early: the files go to the Trash
 * first, and only then are the links dropped and the folder removed. Copies without a folder take
 * a separate path that deletes their files directly.
 */
#include "apps/desktop/offline/offline_remove.h"

#include <filesystem>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/library/database/path_text.h"
#include "common/file_failure.h"
#include "platform/trash.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

bool is_file_following_links(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

std::expected<void, std::string> remove_offline_copy(App& app, const Session& session, const OfflineAlbum& album) {
  std::error_code error;
  if (!album.folder) {
    // The older layout kept copies in the program's own folder: they are deleted, not trashed.
    const fs::path tracks = offline_dir(app, session) / "tracks";
    // Errors are ignored, so a file already gone doesn't stop the others or make the removal fail.
    for (const auto& [id, path] : album.tracks) fs::remove(tracks / path, error);
    return {};
  }
  const auto library = app.state<Library>();
  const fs::path folder = *album.folder;
  std::vector<fs::path> files;
  for (const auto& [id, path] : album.tracks)
    if (is_file_following_links(path)) files.emplace_back(path);
  // The cover is taken only when the copy's record claims one; otherwise a cover.jpg there stays,
  // and keeps the folder.
  if (album.cover && is_file_following_links(folder / "cover.jpg")) files.push_back(folder / "cover.jpg");
  if (!files.empty())
    if (auto moved = platform::move_to_trash(files); !moved)
      return std::unexpected(
          mendable_file_failure(moved.error(), "Couldn't move the files of " + album.title + " to the Trash",
                                path_text(folder))
              .value_or("Couldn't move the files to the Trash: " + moved.error()));
  // Covers tracks whose files were already missing too, so no link is left pointing at them.
  if (library)
    for (const auto& [id, path] : album.tracks) unlink_track(*library, session, path);
  // This hidden file alone would keep the folder from being empty.
  fs::remove(folder / ".DS_Store", error);
  fs::remove(folder, error);  // only an empty folder goes
  return {};
}

}  // namespace sonvella

// The safe tag edit: changes the files behind local tracks as one edit that never loses music. Each
// file is first kept whole in ".sonvella/versions/{track id}/" of its music folder with a `versions`
// row; the new tags go into a temporary copy that is read back and whose audio fingerprint must
// equal the file's; only then does a rename put it in the file's place. A failure puts back every
// file the edit changed.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/library/edit/tag_edit.h"
#include "apps/desktop/library/tags/extra_tags.h"

namespace sonvella {

struct Library;

struct TrackFileInfo {
  std::string path;
  std::string folder;  // the music folder the file belongs to
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string album_id;
  bool placeholder = false;
  bool missing = false;
};

// The track's row; "That song isn't in your folders any more" without one, else the database's
// text. Takes the library lock.
std::expected<TrackFileInfo, std::string> track_file_info(Library& library, std::string_view track_id);

// Reads each (music folder, path) file into `tracks` again (files that can't be looked at are passed
// over), then regroups. The database's text on failure. Takes the library lock per statement.
std::expected<void, std::string> refresh_tracks(Library& library,
                                                const std::vector<std::pair<std::string, std::string>>& files);

// Puts a kept copy back over its file through ".{name}.sonvella-restore" (made anew, never through
// a link) and a rename. The system's text on failure; the restore file is then gone. Takes no lock.
std::expected<void, std::string> restore_copy(const std::filesystem::path& copy, const std::filesystem::path& file);

// Moves a kept copy back over its file with one rename, which needs no free space (the copy lies on
// the file's own disk, in its music folder); only when the rename can't be made does it copy as
// `restore_copy` does, then delete the copy. The system's text on failure, with the copy kept.
// Takes no lock.
std::expected<void, std::string> move_copy_back(const std::filesystem::path& copy, const std::filesystem::path& file);

// True when every extra-tag, compilation and original-year change of the edit shows in what was
// read back. Pure.
bool edit_applied(const TagEdit& edit, ExtraTags read_back);

// "{ms since 1970}-{process id}-{counter}". Any thread.
std::string make_edit_id();

// Writes the edit, all files or none, under the library's edit lock (the caller must hold neither
// it nor the library lock). The edit's id on success; the sentence for the user otherwise (after a
// failed final refresh of the rows the edit is on disk and recorded all the same). Files that a
// failed edit couldn't put back keep their kept copies and rows, and the sentence names them and
// says that Undo puts them back. Emits nothing.
std::expected<std::string, std::string> write_tags_safely(Library& library, const EditList& edits);

}  // namespace sonvella

/*
 * Changes the tags of a list of tracks as one edit, with a kept copy and a database row behind
 * each replaced file. `write_tags_safely` holds the edit lock, checks the disk space, then sends
 * one file after another through `change_one_file`. That function works on copies until a last
 * rename and adds the file to the `changed` list only once it is in place. The first failure stops
 * the loop and hands that list to `roll_back`, which moves the kept copies back. The library lock
 * is taken for short stretches inside the helpers, so no caller here may hold it across them. File
 * reads and copies run without it.
 */
#include "apps/desktop/library/edit/safe_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/edit/tag_writer.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/desktop/library/tags/track_file.h"
#include "apps/ffmpeg/fingerprint.h"
#include "common/file_failure.h"
#include "common/text.h"

namespace sonvella {
namespace {

// Asked for on top of the copies' own bytes, once per music folder.
constexpr std::uint64_t safety_margin_bytes = 209'715'200;  // 200 MiB

// Keeps edit ids apart when one process makes two within the same millisecond.
std::atomic<std::uint64_t> edit_counter{0};

// Rounds up to whole decimal megabytes: 339,715,200 bytes gives 340, and exactly 2,000,000 gives
// 2.
std::uint64_t megabytes_up(std::uint64_t bytes) { return bytes / 1'000'000 + (bytes % 1'000'000 ? 1 : 0); }

// Compares without the space around either text, so " Blue " as wanted matches a stored "Blue".
// Apart from the blank case, a missing value never matches.
bool trimmed_equal(const std::optional<std::string>& read, const std::string& wanted) {
  // TagLib never stores an empty Vorbis comment or APE value: a blank text set there reads back
  // as none, which is all such a file can hold of it.
  if (trim_unicode_space(wanted).empty()) return !read || trim_unicode_space(*read).empty();
  return read && trim_unicode_space(*read) == trim_unicode_space(wanted);
}

// After a clear, a value of nothing but space counts as gone, the same as no value at all.
bool text_kept(const FieldChange<std::string>& change, const std::optional<std::string>& read) {
  if (change.is_keep()) return true;
  if (change.is_set()) return trimmed_equal(read, change.value());
  return !read || trim_unicode_space(*read).empty();
}

// Both sides are compared as signed 64-bit numbers, which hold every 32-bit value. A cleared
// number must be absent: one that reads back as 0 counts as not cleared.
bool number_kept(const FieldChange<std::uint32_t>& change, const std::optional<std::int64_t>& read) {
  if (change.is_keep()) return true;
  if (change.is_set()) return read && *read == static_cast<std::int64_t>(change.value());
  return !read;
}

// What step 4.14 compares; the cover and the MusicBrainz ids aren't read back.
bool tags_kept(const TagEdit& edit, const TrackTags& read) {
  // One field that differs is enough to refuse the temporary copy, and this runs before the
  // rename, so the real file is still untouched then.
  return text_kept(edit.title, read.title) && text_kept(edit.artist, read.artist) &&
         text_kept(edit.album, read.album) && text_kept(edit.album_artist, read.album_artist) &&
         text_kept(edit.genre, read.genre) && number_kept(edit.year, read.year) &&
         number_kept(edit.track_no, read.track_no) && number_kept(edit.disc_no, read.disc_no) &&
         edit_applied(edit, read.extra);
}

struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool read_only = false;
};

// The size and time are what `change_one_file` compares with the track's row, and `refresh_tracks`
// stores them through the same conversion. A time before 1970 becomes 0 in both places.
// `read_only` looks at the owner's write bit alone.
std::expected<FileStat, std::string> stat_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_text(errno));
  return FileStat{static_cast<std::int64_t>(info.st_size), info.st_mtime < 0 ? 0 : static_cast<std::int64_t>(info.st_mtime),
                  (info.st_mode & S_IWUSR) == 0};
}

// For clean-up after another failure: the error code overload reports instead of throwing, so the
// first failure stays the one the user is told.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// One file the edit changed, with what the rollback needs.
struct ChangedFile {
  std::string track_id;
  std::filesystem::path copy;
  // The row in `versions`, deleted once the file has been put back.
  std::int64_t row_id = 0;
};

// Runs before any file is touched. Each music folder needs room for a kept copy of every file plus
// one temporary copy at a time, the largest at worst. Files of 30,000,000 and 50,000,000 bytes
// need 80,000,000 + 50,000,000 + 209,715,200 = 339,715,200 bytes, told as 340 MB.
std::expected<void, std::string> check_free_space(Library& library, const EditList& edits) {
  struct Need {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
  };
  std::map<std::string, Need> needs;
  for (const auto& edit : edits) {
    const auto info = track_file_info(library, edit.track_id);
    // A track without a readable row is passed over here, since `change_one_file` looks it up
    // again and reports the reason.
    if (!info) continue;
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(info->size, 0));
    auto& need = needs[info->folder];
    need.total += size;
    need.largest = std::max(need.largest, size);
  }
  const auto hooks = edit_file_hooks();
  for (const auto& [folder, need] : needs) {
    const auto free = hooks.free_bytes(folder);
    // A volume that can't tell its free space doesn't stop the edit; a full disk then shows up as
    // a failed copy.
    if (!free) continue;
    const std::uint64_t wanted = need.total + need.largest + safety_margin_bytes;
    if (*free < wanted)
      return std::unexpected(fmt::format(
          "Not enough free space on this disk to change these files safely: it needs about {} MB and has {} MB.",
          megabytes_up(wanted), megabytes_up(*free)));
  }
  return {};
}

// Records the kept copy and returns the new row's id. A size that can't be read is stored as 0
// rather than failing the edit.
std::expected<std::int64_t, std::string> insert_version_row(Library& library, const std::string& track_id,
                                                            const TrackFileInfo& info, const std::filesystem::path& copy,
                                                            const std::string& edit_id) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(copy, error);
  // Held until the function returns: `last_insert_rowid` answers for the whole connection, so an
  // insert by another thread in between would give back the wrong id.
  auto hold = library.conn.lock();
  auto insert = hold->prepare(
      "INSERT INTO versions (track_id, album_id, original, copy, bytes, edit_id, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return std::unexpected(insert.error());
  insert->bind(1, track_id)
      .bind(2, info.album_id)
      .bind(3, stored_path_text(info.path))
      .bind(4, copy.native())
      .bind(5, static_cast<std::int64_t>(error ? 0 : bytes))
      .bind(6, edit_id)
      .bind(7, unix_now_seconds());
  if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
  auto id = hold->prepare("SELECT last_insert_rowid()");
  if (!id) return std::unexpected(id.error());
  auto row = id->step();
  if (!row || !*row) return std::unexpected(row ? std::string("The edit couldn't be recorded") : row.error());
  return id->integer(0);
}

void delete_row_quietly(Library& library, std::int64_t row_id) {
  auto hold = library.conn.lock();
  (void)delete_version_row(hold.db(), row_id);
}

// Changes one file; its kept copy and row go onto `changed` once the file is in place.
std::expected<void, std::string> change_one_file(Library& library, const TrackTagEdit& edit, const std::string& edit_id,
                                                 std::vector<ChangedFile>& changed) {
  // Every step before the rename at the end works on the kept copy and the temporary file, so any
  // earlier return leaves the music file as it was.
  auto info = track_file_info(library, edit.track_id);
  if (!info) return std::unexpected(info.error());
  if (info->missing) return std::unexpected(std::string("The drive with this music isn't connected"));
  if (info->placeholder)
    return std::unexpected(
        std::string("This song is in iCloud Drive or OneDrive and isn't on this computer. Download it first."));
  const std::filesystem::path file = info->path;
  const auto stat = stat_file(info->path);
  if (!stat) return std::unexpected(stat.error());
  // Needed because a rename asks for write access to the folder, not to the file: without this
  // test a read-only file would be replaced all the same.
  if (stat->read_only) return std::unexpected(file_name_text(file) + " is read-only");
  if (stat->size != info->size || stat->mtime != info->mtime) {
    // Changed since the last scan: the row is brought up to date before anything is compared.
    const auto record = read_track_file(info->folder, AudioFile{info->path, static_cast<std::uint64_t>(stat->size),
                                                                stat->mtime, false});
    {
      auto hold = library.conn.lock();
      if (auto inserted = insert_track(hold.db(), record); !inserted) return std::unexpected(inserted.error());
    }
    // Read again because the insert may have changed the row, and the folder and album id used
    // below come from it.
    info = track_file_info(library, edit.track_id);
    if (!info) return std::unexpected(info.error());
  }
  // Taken from the untouched file, to be compared with the temporary copy after the tags are
  // written.
  const auto before = audio_fingerprint(file);
  if (!before) return std::unexpected(before.error());

  const std::filesystem::path folder = info->folder;
  const auto copy_folder = kept_copy_folder(folder, edit.track_id);
  // Picks the sentence for a failed kept copy: the one `mendable_file_failure` finds for the
  // system's text, else `otherwise`. Nothing needs removing at this point, because
  // `copy_to_new_file` leaves no file behind when it fails.
  const auto keep_failed = [&](const std::string& text, std::string otherwise) {
    return std::unexpected(mendable_file_failure(text, "Couldn't keep a copy of " + file_name_text(file), path_text(folder))
                               .value_or(std::move(otherwise)));
  };
  // The hidden folder and those below it must be real folders: a link there could send the copy
  // anywhere.
  if (auto made = make_real_folders(folder, copy_folder); !made) return keep_failed(made.error(), made.error());
  const auto copy = kept_copy_for(copy_folder, edit_id, file);
  if (auto kept = copy_to_new_file(file, copy); !kept)
    return keep_failed(kept.error(), "Couldn't keep a copy of the file: " + kept.error());
  // The copy's data is already flushed; this flushes its entry in the folder, so that the copy can
  // be found after a power cut before the original is replaced.
  flush_to_disk(copy_folder);
  const auto temporary = temporary_file_for(file);
  // Ends the edit of this file from here on. Both copies may go because the music file itself
  // hasn't been replaced whenever this is called.
  const auto discard = [&](std::string text) -> std::expected<void, std::string> {
    remove_quietly(temporary);
    remove_quietly(copy);
    return std::unexpected(std::move(text));
  };
  if (auto made = copy_to_new_file(file, temporary); !made)
    return discard(mendable_file_failure(made.error(), "Couldn't change the tags of " + file_name_text(file),
                                         path_text(file.parent_path()))
                       .value_or(made.error()));
  if (auto written = edit_file_hooks().write_tags(temporary, edit.edit); !written) return discard(written.error());
  // Reads the temporary file from disk again, so the check sees what was really stored and not
  // what the writer meant to store.
  const auto read = read_tags(temporary);
  if (!read) return discard(read.error());
  if (!tags_kept(edit.edit, *read)) return discard("The file didn't keep the new tags");
  const auto after = audio_fingerprint(temporary);
  if (!after) return discard(after.error());
  if (*after != *before) return discard("Writing the tags would have changed the music, so nothing was changed");
  // Must come before the rename, or a power cut could leave the new name pointing at data that
  // never reached the disk.
  flush_to_disk(temporary);

  // The row comes before the rename: a kill between them leaves a row whose copy equals the file,
  // never a changed file without one.
  const auto row_id = insert_version_row(library, edit.track_id, *info, copy, edit_id);
  if (!row_id) return discard(row_id.error());
  if (const int error = rename_durably(temporary, file); error != 0) {
    // The row goes before `discard` deletes the copy, so a kill in between leaves a spare copy and
    // not a row that points at nothing.
    delete_row_quietly(library, *row_id);
    if (error == EACCES || error == EPERM)
      return discard(fmt::format("{} is open in another app. Try again when it's closed.", file_name_text(file)));
    return discard(system_text(error));
  }
  // Added only now, so `roll_back` sees just the files that were replaced; a file that failed
  // earlier has cleaned up after itself.
  changed.push_back({edit.track_id, copy, *row_id});
  return {};
}

// Looks each row up afresh for its current folder and path, in the order `refresh_tracks` takes
// them. Ids without a readable row are left out.
std::vector<std::pair<std::string, std::string>> refresh_pairs(Library& library, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& id : ids)
    if (const auto info = track_file_info(library, id)) pairs.emplace_back(info->folder, info->path);
  return pairs;
}

// Puts back what the edit changed, each file by moving its kept copy back (a disk that just filled
// up has no room for another copy). A file that can't be put back keeps its copy and row, so that
// an undo can still take it back later: the names of those files.
std::vector<std::string> roll_back(Library& library, const std::vector<ChangedFile>& changed) {
  std::vector<std::int64_t> restored_rows;
  std::vector<std::string> left_changed;
  for (const auto& file : changed) {
    const auto info = track_file_info(library, file.track_id);
    // Without a row the target path is unknown, so the file is reported under its kept copy's
    // name, which starts with the edit id.
    if (!info || !move_copy_back(file.copy, info->path)) {
      left_changed.push_back(info ? file_name_text(info->path) : file_name_text(file.copy));
      continue;
    }
    restored_rows.push_back(file.row_id);
  }
  // Only the rows of files that were put back go: their copies have been moved away, while the
  // others still need theirs for an undo.
  for (const auto row : restored_rows) delete_row_quietly(library, row);
  // All changed files are read again, including those left changed, so that the rows match what is
  // on disk either way.
  std::vector<std::string> ids;
  for (const auto& file : changed) ids.push_back(file.track_id);
  (void)refresh_tracks(library, refresh_pairs(library, ids));
  return left_changed;
}

// The edit's failure, and what the roll-back left changed with how to take it back.
std::string failed_edit_text(const std::string& failure, const std::vector<std::string>& left_changed) {
  // With "Disk full" and the files a.flac and b.flac the text starts "Disk full. These files kept
  // the new tags" and lists "a.flac, b.flac". The full stop is added only when the failure has
  // none.
  if (left_changed.empty()) return failure;
  std::string names;
  for (const auto& name : left_changed) names += (names.empty() ? "" : ", ") + name;
  return fmt::format("{} These files kept the new tags because they couldn't be put back: {}. Use Undo on the "
                     "album to put them back.",
                     failure.ends_with('.') ? failure : failure + ".", names);
}

}  // namespace

std::expected<TrackFileInfo, std::string> track_file_info(Library& library, std::string_view track_id) {
  auto hold = library.conn.lock();
  auto query = hold->prepare("SELECT path, folder, size, mtime, album_id, placeholder, missing FROM tracks WHERE id = ?1");
  if (!query) return std::unexpected(query.error());
  query->bind(1, track_id);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  // The outer result says whether the query ran, the inner one whether it found a row.
  if (!*row) return std::unexpected(std::string("That song isn't in your folders any more"));
  // `path` is the file's own bytes: the edit opens, renames and reads it again by them.
  return TrackFileInfo{path_from_stored_text(query->text_view(0)), query->text(1), query->integer(2), query->integer(3),
                       query->text(4), query->integer(5) != 0, query->integer(6) != 0};
}

std::expected<void, std::string> refresh_tracks(Library& library,
                                                const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [folder, path] : files) {
    const auto stat = stat_file(path);
    if (!stat) continue;
    // The file is read before the lock is taken, so a slow disk doesn't hold up other users of the
    // database.
    const auto record =
        read_track_file(folder, AudioFile{path, static_cast<std::uint64_t>(stat->size), stat->mtime, false});
    auto hold = library.conn.lock();
    if (auto inserted = insert_track(hold.db(), record); !inserted) return std::unexpected(inserted.error());
  }
  // Regrouping waits until all rows are in and runs once, even for an empty list. A failed insert
  // above returns before it.
  auto hold = library.conn.lock();
  return regroup_tracks(hold.db());
}

// The copy is made beside the target and renamed over it, so the file is either the old one or the
// restored one and never half written. The kept copy stays where it is.
std::expected<void, std::string> restore_copy(const std::filesystem::path& copy, const std::filesystem::path& file) {
  const auto restore = restore_file_for(file);
  if (auto made = copy_to_new_file(copy, restore); !made) return std::unexpected(made.error());
  if (const int error = rename_durably(restore, file); error != 0) {
    remove_quietly(restore);
    return std::unexpected(system_text(error));
  }
  return {};
}

std::expected<void, std::string> move_copy_back(const std::filesystem::path& copy, const std::filesystem::path& file) {
  const int error = rename_durably(copy, file);
  if (error == 0) return {};
  // EXDEV means the two paths lie on different file systems, which a rename can't cross. It is the
  // only error that leads to copying; any other is returned with the kept copy untouched.
  if (error != EXDEV) return std::unexpected(system_text(error));
  if (auto back = restore_copy(copy, file); !back) return back;
  remove_quietly(copy);
  return {};
}

bool edit_applied(const TagEdit& edit, ExtraTags read_back) {
  // Each change is matched with the field of the same name in what was read back. A cleared field
  // must have no value at all, and a set one must have a value.
  for (const auto& extra : edit.extra) {
    if (extra.change.is_keep()) continue;
    const auto* field = extra_tag_field(read_back, extra.name);
    const std::optional<std::string> value = field ? *field : std::nullopt;
    if (extra.change.is_clear()) {
      if (value) return false;
      continue;
    }
    const auto wanted = trim_unicode_space(extra.change.value());
    if (!value) return false;
    // Release types match in any ASCII case, so "Album" passes for "album"; other fields must
    // match exactly.
    if (extra.name == "releaseType" ? !iequals_ascii(*value, wanted) : *value != wanted) return false;
  }
  // Setting the flag to false and clearing it ask for the same thing, no flag in the file, because
  // the writer removes the item in both cases. An absent value never equals true, so a lost flag
  // fails the first test.
  if (edit.compilation.is_set() && edit.compilation.value()) {
    if (read_back.compilation != true) return false;
  } else if (!edit.compilation.is_keep() && read_back.compilation.has_value()) {
    return false;
  }
  if (edit.original_year.is_set()) {
    if (read_back.originalYear != static_cast<std::int64_t>(edit.original_year.value())) return false;
  } else if (edit.original_year.is_clear() && read_back.originalYear.has_value()) {
    return false;
  }
  return true;
}

std::string make_edit_id() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Gives for example "1700000000000-4242-0" for the first id of process 4242. A clock set before
  // 1970 counts as 0.
  return fmt::format("{}-{}-{}", now < 0 ? 0 : now, ::getpid(), edit_counter.fetch_add(1));
}

std::expected<std::string, std::string> write_tags_safely(Library& library, const EditList& edits) {
  // The helpers below take the library lock themselves, so it must be free on entry.
  expect_library_lock_free();
  // Held to the end, roll-back included: the temporary name depends on the file alone, so two
  // edits of one file at once would overwrite each other's work.
  std::lock_guard edit_lock(library.edit_lock);
  if (auto space = check_free_space(library, edits); !space) return std::unexpected(space.error());
  // One id for the whole list, which ties the rows and copies of all its files together.
  const std::string edit_id = make_edit_id();
  std::vector<ChangedFile> changed;
  for (const auto& edit : edits) {
    if (auto done = change_one_file(library, edit, edit_id, changed); !done)
      return std::unexpected(failed_edit_text(done.error(), roll_back(library, changed)));
  }
  std::vector<std::string> ids;
  for (const auto& edit : edits) ids.push_back(edit.track_id);
  // The files are in place by now, so a failure here is reported without rolling anything back.
  if (auto refreshed = refresh_tracks(library, refresh_pairs(library, ids)); !refreshed)
    return std::unexpected(refreshed.error());
  return edit_id;
}

}  // namespace sonvella

// The file work of a safe tag edit: the names of kept copies, temporary and restore files, copies
// that never write through a planted link, real (not linked) folders, durable renames, and the free
// space of a volume. Renames, free space and the tag write go through hooks that tests replace.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps/desktop/library/edit/tag_edit.h"

namespace sonvella {

// The system's sentence for an errno value.
std::string system_text(int error);

// The last component of the path as text (U+FFFD for bytes that aren't UTF-8); empty for none.
std::string file_name_text(const std::filesystem::path& path);

// ".{stem}.sonvella-tmp.{ext}" beside the file ("..sonvella-tmp." with no extension).
std::filesystem::path temporary_file_for(const std::filesystem::path& file);
// ".{name}.sonvella-restore" beside the file.
std::filesystem::path restore_file_for(const std::filesystem::path& file);
// "{music folder}/.sonvella/versions/{track id}".
std::filesystem::path kept_copy_folder(const std::filesystem::path& music_folder, std::string_view track_id);
// "{edit id}-{name}" inside the kept-copy folder.
std::filesystem::path kept_copy_for(const std::filesystem::path& copy_folder, std::string_view edit_id,
                                    const std::filesystem::path& file);
// A name of at most 255 bytes: the text before `keep_tail` bytes at its end is cut at a character
// boundary when the whole is longer. Pure.
std::string fit_file_name(std::string name, std::size_t keep_tail);

// Copies `from` to a new file `to`: a file already there is unlinked first and the new one made
// with O_EXCL|O_NOFOLLOW, so a link planted under that name is never written through. The copy is
// flushed to the disk. Nothing is left at `to` on failure. The system's sentence on failure. Takes
// no lock.
std::expected<void, std::string> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder and its missing parents below `base` (which must exist): every component from
// `base` on must be a real folder, never a link. The system's sentence, or "... isn't a folder".
std::expected<void, std::string> make_real_folders(const std::filesystem::path& base,
                                                   const std::filesystem::path& folder);

// Flushes a file's data (or a folder's entries) to the disk; failures are ignored.
void flush_to_disk(const std::filesystem::path& path);

// The hooks a test replaces: the rename of a finished file over its target (0 or an errno value),
// the bytes free to this user on the volume of a folder (none when it can't be asked), and the
// writing of the new tags into the temporary copy.
struct EditFileHooks {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_bytes;
  std::function<std::expected<void, std::string>(const std::filesystem::path& file, const TagEdit& edit)> write_tags;
};
// The real ones: rename(2), statvfs(3) and the tag writer.
EditFileHooks real_edit_file_hooks();
// Any thread; the hooks are copied out under their own lock.
void set_edit_file_hooks(EditFileHooks hooks);
EditFileHooks edit_file_hooks();

// Renames over the target, then flushes the folder: 0 or the errno value.
int rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sonvella

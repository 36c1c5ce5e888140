/*
 * Changes a card through folder descriptors: the parent folder is opened beneath the card, then
 * the last name alone is made or removed relative to it. Nothing is rolled back, so a failure
 * halfway leaves the folders already made, or the entries already removed, as they are. Recursive
 * removal empties the folder through empty_folder first and then takes the ordinary path for an
 * empty folder.
 */
#include "apps/desktop/cards/card_make.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/open_beneath.h"

namespace sonvella {
namespace {

// A count of 0 gives the empty text, the same text relative() gives for a path without parts.
std::string join_first(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Swaps the error's name and keeps the system's text: "NotReadableError: Directory not empty (os
// error 39)" becomes "InvalidModificationError: Directory not empty (os error 39)". It relies on
// io_error_name putting ": " after the name.
std::string not_empty_failure(int error) {
  auto text = io_error_name(error);
  return card_failure("InvalidModificationError", text.substr(text.find(": ") + 2));
}

// Removes everything inside the open folder, then nothing else. Never follows a link: each level is
// opened O_NOFOLLOW beside the entry it was listed as. Answers 0 or the first errno.
int empty_folder(int folder_fd) {
  // closedir closes the descriptor it reads from, so the listing gets a copy and folder_fd stays
  // usable for the removals. Both share one read position, so the caller must pass a freshly
  // opened folder.
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return errno;
  DIR* folder = ::fdopendir(listing_fd);
  if (!folder) {
    const int error = errno;
    ::close(listing_fd);
    return error;
  }
  // Names first, so that removing doesn't disturb the enumeration.
  std::vector<std::pair<std::string, bool>> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.emplace_back(entry->d_name, is_folder);
  }
  // The loop ends only on a null from readdir, so errno here is 0 at a true end. It is read before
  // closedir can change it, and a listing that failed removes nothing.
  const int listing_error = errno;
  ::closedir(folder);
  if (listing_error) return listing_error;
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      // If the folder was replaced by a link since the listing, this open fails instead of
      // following it. One descriptor stays open for each level of depth.
      platform::UniqueFd inner(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner) return errno;
      if (const int error = empty_folder(inner.get())) return error;
      // An entry added after the listing makes this fail with ENOTEMPTY, which remove_card_entry
      // reports as a folder that isn't empty.
      if (::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
    } else if (::unlinkat(folder_fd, name.c_str(), 0) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> make_card_folder(const ResolvedCardPath& path) {
  const int root = path.root.get();
  // For "Music/A", level 1 makes "Music" in the card folder and level 2 makes "A" in "Music". A
  // path without parts makes nothing and succeeds.
  for (std::size_t level = 1; level <= path.parts.size(); ++level) {
    auto parent = platform::open_beneath(root, join_first(path.parts, level - 1), O_PATH | O_DIRECTORY);
    if (!parent.fd) return std::unexpected(card_io_failure(parent.error));
    // Making comes first and looking second, so a folder that someone else makes at the same
    // moment still counts as made.
    if (::mkdirat(parent.fd.get(), path.parts[level - 1].c_str(), 0777) == 0) continue;
    const int made_error = errno;
    if (made_error != EEXIST) return std::unexpected(io_error_name(made_error));
    // Something stands there: a folder, or a link to one on the card, counts as made.
    auto existing = platform::open_beneath(root, join_first(path.parts, level), O_PATH | O_DIRECTORY);
    if (existing.fd) continue;
    // A link that leads off the card is a bad path, not a file in the way.
    if (existing.error == EXDEV) return std::unexpected(std::string(bad_path_text));
    return std::unexpected(io_error_name(EEXIST));
  }
  return {};
}

std::expected<void, std::string> touch_card_file(const ResolvedCardPath& path) {
  const int root = path.root.get();
  auto existing = platform::open_beneath(root, path.relative(), O_PATH);
  if (existing.fd) return {};
  // Only a missing entry leads on to creation; other failures, such as a file standing on the way,
  // are reported as they are.
  if (existing.error != ENOENT) return std::unexpected(card_io_failure(existing.error));
  auto folder = platform::open_beneath(root, path.folder_relative(), O_PATH | O_DIRECTORY);
  if (!folder.fd) return std::unexpected(card_io_failure(folder.error));
  // O_EXCL: never through a link that appeared meanwhile; someone else's new file is left alone.
  platform::UniqueFd made(
      ::openat(folder.fd.get(), path.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!made && errno != EEXIST) return std::unexpected(io_error_name(errno));
  return {};
}

std::expected<void, std::string> remove_card_entry(const ResolvedCardPath& path, bool recursive) {
  if (path.is_card_itself()) return std::unexpected(card_failure("NotAllowedError", "Won't remove the card itself"));
  auto folder = platform::open_beneath(path.root.get(), path.folder_relative(), O_PATH | O_DIRECTORY);
  if (!folder.fd) return std::unexpected(card_io_failure(folder.error));
  const char* name = path.name().c_str();
  struct stat info {};
  if (::fstatat(folder.fd.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_error_name(errno));
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(folder.fd.get(), name, 0) != 0) return std::unexpected(io_error_name(errno));
    return {};
  }
  // Without `recursive` the folder goes straight to unlinkat, where the system itself refuses one
  // that isn't empty.
  if (recursive) {
    platform::UniqueFd inner(::openat(folder.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return std::unexpected(io_error_name(errno));
    if (const int error = empty_folder(inner.get()))
      return std::unexpected(error == ENOTEMPTY ? not_empty_failure(error) : io_error_name(error));
  }
  if (::unlinkat(folder.fd.get(), name, AT_REMOVEDIR) != 0) {
    const int error = errno;
    // POSIX lets a system report a folder that isn't empty with either of these two errors.
    return std::unexpected(error == ENOTEMPTY || error == EEXIST ? not_empty_failure(error) : io_error_name(error));
  }
  return {};
}

}  // namespace sonvella

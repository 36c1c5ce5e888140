/*
 * Looks at an entry by opening it beneath the card's folder descriptor and then asking that
 * descriptor, so kind and size describe the very entry that was opened. O_PATH is enough for these
 * two, and it needs no read permission on the file; a listing has to open the folder for reading.
 * Failed opens go through card_io_failure, which turns EXDEV into the bad path text.
 */
#include "apps/desktop/cards/card_look.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/open_beneath.h"

namespace sonvella {

std::expected<std::optional<std::string>, std::string> card_entry_kind(const ResolvedCardPath& path) {
  auto opened = platform::open_beneath(path.root.get(), path.relative(), O_PATH);
  if (!opened.fd) {
    // Null says that nothing is there and may be made; a file standing on the way (ENOTDIR) is
    // a failure the sync engine reads as a type mismatch, not a place to make a folder in.
    if (opened.error == ENOENT) return std::optional<std::string>{};
    return std::unexpected(card_io_failure(opened.error));
  }
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0) return std::unexpected(io_error_name(errno));
  // Whatever isn't a folder counts as a file, devices and pipes included.
  return std::optional<std::string>(S_ISDIR(info.st_mode) ? "directory" : "file");
}

std::expected<std::vector<CardEntry>, std::string> list_card_folder(const ResolvedCardPath& path) {
  auto opened = platform::open_beneath(path.root.get(), path.relative(), O_RDONLY | O_DIRECTORY);
  if (!opened.fd) return std::unexpected(card_io_failure(opened.error));
  const int folder_fd = opened.fd.get();
  // On failure fdopendir doesn't take the descriptor, so `opened` still closes it.
  DIR* folder = ::fdopendir(folder_fd);
  if (!folder) return std::unexpected(io_error_name(errno));
  opened.fd.release();  // the DIR owns it now
  std::vector<CardEntry> entries;
  for (;;) {
    // readdir answers null both at the end and on failure, and sets errno only on failure, so
    // errno is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) {
      // Kept before closedir, which may change errno.
      const int error = errno;
      ::closedir(folder);
      if (error != 0) return std::unexpected(io_error_name(error));
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems report no type, so the entry itself is asked; if that fails it is listed
    // as a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({card_text(name), is_folder});
  }
}

std::expected<std::uint64_t, std::string> card_file_size(const ResolvedCardPath& path) {
  auto opened = platform::open_beneath(path.root.get(), path.relative(), O_PATH);
  if (!opened.fd) return std::unexpected(card_io_failure(opened.error));
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0) return std::unexpected(io_error_name(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(card_failure("TypeMismatchError", "That's a folder"));
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace sonvella

/*
 * Turns the errno values a user can do something about into full sentences, and gives none for the
 * rest. The text overload looks up the matching value and calls the other one, so the wording
 * stays in one switch.
 */
#include "common/file_failure.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sonvella {

std::optional<std::string> mendable_file_failure(int error, std::string_view action, std::string_view folder) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return fmt::format("{}: the disk is full. Free some space on it and try again.", action);
    case EROFS:
      return fmt::format("{}: {} is on a disk that can only be read. Make it writable and try again.", action, folder);
    case EACCES:
    case EPERM:
      return fmt::format("{}: you don't have permission to change {}. Make the folder writable and try again.", action,
                         folder);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> mendable_file_failure(std::string_view system_text, std::string_view action,
                                                 std::string_view folder) {
  // Only the whole text matches, in strerror's current language; a prefix or suffix gives none. A
  // case added to the switch must be listed here too.
  for (const int error : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM})
    if (system_text == std::strerror(error)) return mendable_file_failure(error, action, folder);
  return std::nullopt;
}

}  // namespace sonvella

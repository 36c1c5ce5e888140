/*
 * Works on the folder's text, one name at a time. find_sync_root climbs by calling card_parent
 * until it answers none, so the mount point rule there also ends the search at the root of the
 * drive.
 */
#include "apps/desktop/cards/card_choice.h"

#include <sys/stat.h>

#include "platform/removable_drives.h"

namespace sonvella {

std::optional<std::string> card_parent(std::string_view folder) {
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  if (platform::is_mount_point(std::string(trimmed))) return std::nullopt;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // With a doubled slash, as in "/media//Music", this cut leaves "/media/", so the ends are
  // trimmed again.
  std::string_view parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::optional<std::string> find_sync_root(std::string_view folder) {
  for (auto candidate = card_parent(folder); candidate; candidate = card_parent(*candidate)) {
    std::string marker = *candidate;
    // Only the parent "/" already ends in a slash.
    if (!marker.ends_with('/')) marker += '/';
    marker += ".sonvella/sync.json";
    struct stat info {};
    if (::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sonvella

#include "platform/known_folders.h"

#include <glib.h>

namespace sonvella::platform {
namespace {

std::optional<std::filesystem::path> special_folder(GUserDirectory which) {
  g_reload_user_special_dirs_cache();  // the user may have changed them while we run
  const char* folder = g_get_user_special_dir(which);
  if (!folder || !*folder) return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace

std::optional<std::filesystem::path> user_downloads_folder() { return special_folder(G_USER_DIRECTORY_DOWNLOAD); }
std::optional<std::filesystem::path> user_music_folder() { return special_folder(G_USER_DIRECTORY_MUSIC); }

}  // namespace sonvella::platform

#include "apps/desktop/core/app_folders.h"

#include <cstdlib>

namespace sonvella {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return std::filesystem::current_path();
}

// An XDG variable counts only when it holds an absolute path, as the base directory rules say.
std::filesystem::path xdg_folder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return home_folder() / fallback_below_home;
}

}  // namespace

AppFolders user_app_folders() {
  return AppFolders{
      .data = xdg_folder("XDG_DATA_HOME", ".local/share") / "sonvella",
      .config = xdg_folder("XDG_CONFIG_HOME", ".config") / "sonvella",
      .cache = xdg_folder("XDG_CACHE_HOME", ".cache") / "sonvella",
  };
}

}  // namespace sonvella

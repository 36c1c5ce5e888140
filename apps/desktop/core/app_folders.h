// Where the program keeps its files: XDG base folders with a "sonvella" folder in each.
#pragma once
#include <filesystem>

namespace sonvella {

struct AppFolders {
  std::filesystem::path data;    // settings.json, desktop.json, library.db (XDG_DATA_HOME/sonvella)
  std::filesystem::path config;  // window state (XDG_CONFIG_HOME/sonvella)
  std::filesystem::path cache;   // stored answers and media (XDG_CACHE_HOME/sonvella)
};

// The folders of the current user; created lazily by whoever writes into them, private to the
// user (platform/private_folders.h) once an App holds them.
AppFolders user_app_folders();

}  // namespace sonvella

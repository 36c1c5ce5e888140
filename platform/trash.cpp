#include "platform/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<Trash*> current_trash{nullptr};

// The Trash folders a file may land in (the freedesktop layout GIO follows): the home Trash, and
// on another file system ".Trash/UID" or ".Trash-UID" at the top of its mount.
std::vector<fs::path> trash_folders_for(const fs::path& file) {
  std::vector<fs::path> folders{fs::path(g_get_user_data_dir()) / "Trash"};
  // GLib uses the home Trash for files on the device of the home folder (not of the data folder).
  struct stat home_stat {}, file_stat {};
  if (::stat(g_get_home_dir(), &home_stat) != 0 || ::stat(file.parent_path().c_str(), &file_stat) != 0)
    return folders;
  if (home_stat.st_dev == file_stat.st_dev) return folders;
  fs::path top = file.parent_path();
  while (top.has_relative_path()) {
    struct stat up {};
    if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != file_stat.st_dev) break;
    top = top.parent_path();
  }
  const std::string uid = std::to_string(::getuid());
  folders.push_back(top / ".Trash" / uid);
  folders.push_back(top / (".Trash-" + uid));
  return folders;
}

std::set<std::string> info_names(const fs::path& trash) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(trash / "info", error), end; !error && it != end; it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

// The "Path=" of a .trashinfo file, unescaped.
std::string trashinfo_path(const fs::path& info) {
  std::ifstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Path=")) continue;
    char* raw = g_uri_unescape_string(line.c_str() + 5, nullptr);
    std::string path = raw ? raw : "";
    g_free(raw);
    return path;
  }
  return {};
}

// Where one file went: its item in a Trash folder, found by the info file that appeared for it.
struct TrashedItem {
  fs::path origin;
  fs::path file;
  fs::path info;
};

std::optional<TrashedItem> find_trashed(const fs::path& origin, const std::vector<fs::path>& folders,
                                        const std::vector<std::set<std::string>>& before) {
  for (std::size_t i = 0; i < folders.size(); ++i)
    for (const auto& name : info_names(folders[i])) {
      if (before[i].contains(name) || !name.ends_with(".trashinfo")) continue;
      if (trashinfo_path(folders[i] / "info" / name) != origin.string()) continue;
      const std::string item = name.substr(0, name.size() - std::string_view(".trashinfo").size());
      return TrashedItem{origin, folders[i] / "files" / item, folders[i] / "info" / name};
    }
  return std::nullopt;
}

// Moves the items back, newest first, never over a file that took the place meanwhile. Answers
// the items that stayed in the Trash.
std::vector<fs::path> move_back(const std::vector<TrashedItem>& moved) {
  std::vector<fs::path> left;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(it->origin, error)) && ::rename(it->file.c_str(), it->origin.c_str()) == 0)
      fs::remove(it->info, error);
    else
      left.push_back(it->origin);
  }
  return left;
}

// A full disk, a disk that can only be read or a refused permission is told by the system's own
// words for it, as other file operations tell it, so that the caller can say what to mend.
std::string trash_failure_text(const GError& failure) {
  if (failure.domain == G_IO_ERROR) {
    switch (failure.code) {
      case G_IO_ERROR_NO_SPACE: return std::generic_category().message(ENOSPC);
      case G_IO_ERROR_READ_ONLY: return std::generic_category().message(EROFS);
      case G_IO_ERROR_PERMISSION_DENIED: return std::generic_category().message(EACCES);
      default: break;
    }
  }
  return failure.message;
}

// The failure's text, naming what couldn't be put back so the user can find it in the Trash.
std::string with_items_left(std::string text, const std::vector<fs::path>& left) {
  if (left.empty()) return text;
  text += " (still in the Trash: ";
  for (std::size_t i = 0; i < left.size(); ++i) text += (i ? ", " : "") + left[i].string();
  return text + ")";
}

class SystemTrash final : public Trash {
 public:
  std::expected<void, std::string> move_to_trash(const std::vector<fs::path>& paths) override {
    // One call at a time: each moved item is found by comparing the Trash before and after.
    std::lock_guard lock(mutex_);
    std::vector<TrashedItem> moved;
    for (const fs::path& given : paths) {
      std::error_code error;
      const fs::path path = fs::absolute(given, error).lexically_normal();
      const auto folders = trash_folders_for(path);
      std::vector<std::set<std::string>> before;
      for (const auto& folder : folders) before.push_back(info_names(folder));

      GFile* file = g_file_new_for_path(path.c_str());
      GError* failure = nullptr;
      const bool done = g_file_trash(file, nullptr, &failure);
      g_object_unref(file);
      if (!done) {
        std::string text = failure ? trash_failure_text(*failure) : "The file couldn't be moved to the Trash";
        g_clear_error(&failure);
        return std::unexpected(with_items_left(std::move(text), move_back(moved)));
      }
      // An item whose entry can't be found can't be put back: it is named if a later one fails.
      if (auto item = find_trashed(path, folders, before)) moved.push_back(std::move(*item));
      else moved.push_back(TrashedItem{path, {}, {}});
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

Trash& system_trash() {
  static SystemTrash trash;
  return trash;
}

std::expected<void, std::string> ScriptedTrash::move_to_trash(const std::vector<fs::path>& paths) {
  std::vector<std::pair<fs::path, fs::path>> done;  // origin, place in the bin
  std::error_code error;
  fs::create_directories(bin_, error);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path target = bin_ / (std::to_string(++counter_) + "-" + paths[i].filename().string());
    if ((fail_at && *fail_at == i) || ::rename(paths[i].c_str(), target.c_str()) != 0) {
      const std::string text = (fail_at && *fail_at == i) ? "Scripted failure" : std::generic_category().message(errno);
      for (auto it = done.rbegin(); it != done.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
      return std::unexpected(text);
    }
    done.emplace_back(paths[i], target);
  }
  for (const auto& [origin, place] : done) moved_.push_back(origin);
  return {};
}

void use_trash(Trash* trash) { current_trash.store(trash); }

std::expected<void, std::string> move_to_trash(const std::vector<fs::path>& paths) {
  Trash* trash = current_trash.load();
  return trash ? trash->move_to_trash(paths) : system_trash().move_to_trash(paths);
}

}  // namespace sonvella::platform

#include "platform/private_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;
constexpr mode_t shared_file_mode = 0644;
constexpr mode_t shared_folder_mode = 0777;  // the umask takes off what the user wants taken
constexpr mode_t group_and_others = 0077;

std::mutex folders_mutex;
std::vector<fs::path>& private_roots() {
  static std::vector<fs::path> roots;
  return roots;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  const fs::path normal_path = path.lexically_normal();
  const fs::path normal_folder = folder.lexically_normal();
  auto folder_part = normal_folder.begin();
  for (auto path_part = normal_path.begin(); folder_part != normal_folder.end(); ++folder_part, ++path_part) {
    // A trailing separator shows as an empty last part.
    if (folder_part->empty() && std::next(folder_part) == normal_folder.end()) return true;
    if (path_part == normal_path.end() || *path_part != *folder_part) return false;
  }
  return true;
}

// A folder becomes 0700, a file loses its group and other bits; anything else (a link) stays.
void make_private(const fs::path& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) {
    if ((info.st_mode & 07777) != private_folder_mode) ::chmod(path.c_str(), private_folder_mode);
  } else if (S_ISREG(info.st_mode) && (info.st_mode & group_and_others) != 0) {
    ::chmod(path.c_str(), info.st_mode & 07777 & ~group_and_others);
  }
}

// What an earlier version left readable by others below `root` (and `root` itself) is made private.
void tighten(const fs::path& root) {
  struct stat info{};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  make_private(root, info);
  std::error_code error;
  for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error))
    if (::lstat(entry->path().c_str(), &info) == 0) make_private(entry->path(), info);
}

}  // namespace

void claim_private_folders(const std::vector<fs::path>& folders) {
  {
    std::lock_guard lock(folders_mutex);
    for (const auto& folder : folders)
      if (!folder.empty() && std::find(private_roots().begin(), private_roots().end(), folder) == private_roots().end())
        private_roots().push_back(folder);
  }
  for (const auto& folder : folders)
    if (!folder.empty()) tighten(folder);
}

bool in_private_folder(const fs::path& path) {
  std::lock_guard lock(folders_mutex);
  return std::any_of(private_roots().begin(), private_roots().end(),
                     [&](const fs::path& root) { return lies_within(path, root); });
}

unsigned new_file_mode(const fs::path& path) {
  return in_private_folder(path) ? private_file_mode : shared_file_mode;
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  // The missing folders, the top one first.
  std::vector<fs::path> missing;
  for (fs::path step = folder; !step.empty(); step = step.parent_path()) {
    if (fs::exists(fs::symlink_status(step, error))) break;
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    const mode_t mode = in_private_folder(*made) ? private_folder_mode : shared_folder_mode;
    if (::mkdir(made->c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  }
  // What stands at the name may be something other than a folder.
  if (!fs::is_directory(folder, error)) return std::unexpected(std::generic_category().message(error ? error.value() : ENOTDIR));
  return {};
}

}  // namespace sonvella::platform

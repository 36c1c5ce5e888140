/*
 * Finds removable volumes by joining several system listings on the device name.
 * list_removable_drives takes the mounts from read_mounts, keeps those with a source under /dev,
 * finds the disk behind each with disk_of, asks is_removable_disk about it, then adds a label from
 * labels_by_device and sizes from volume_space. The listings are read below `root`, but sizes are
 * asked of the mount point as listed, so another root doesn't change where statvfs looks. Nothing
 * is kept between calls.
 */
#include "platform/removable_drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace sonvella::platform {
namespace {

struct Mount {
  std::string mount_point;
  std::string source;
};

// mountinfo escapes blank, tab, newline and backslash as a backslash and three octal digits.
std::string decode_octal_escapes(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow the backslash. With the first digit at most 3 the value
    // fits a byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Anything else is copied as it
    // stands.
    const bool escape = field[i] == '\\' && i + 3 < field.size();
    if (escape && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// udev escapes a label's unsafe bytes as "\xHH".
std::string decode_hex_escapes(const std::string& name) {
  std::string text;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 && hex(name[i + 3]) >= 0) {
      text += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      // Together with the loop's own step this passes all four characters, so "\x20" becomes one
      // blank.
      i += 3;
    } else {
      text += name[i];
    }
  }
  return text;
}

std::vector<Mount> read_mounts(const std::filesystem::path& root) {
  std::vector<Mount> mounts;
  std::ifstream in(root / "proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, ...
    const auto separator = std::find(words.begin(), words.end(), "-");
    // The number of optional fields varies, so the source is counted from the "-" and not from the
    // start of the line; it is the second word after it.
    if (words.size() < 5 || separator == words.end() || words.end() - separator < 3) continue;
    // Decoded only after the line was split: a blank in a mount point would otherwise break it
    // into two words.
    mounts.push_back({decode_octal_escapes(words[4]), decode_octal_escapes(*(separator + 2))});
  }
  return mounts;
}

// None for a file that can't be opened and for an empty one; an empty first line is still a line.
std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// The disk of a block device name ("sdb" for "sdb1", "sdb" for "sdb"), if /sys/block knows it.
std::optional<std::string> disk_of(const std::filesystem::path& root, const std::string& device) {
  std::error_code error;
  const auto blocks = root / "sys/block";
  if (std::filesystem::exists(blocks / device, error)) return device;
  // A partition is a folder inside its disk's folder, as in sys/block/sdb/sdb1, so each disk is
  // asked whether it holds `device`.
  for (std::filesystem::directory_iterator it(blocks, error), end; !error && it != end; it.increment(error)) {
    const auto disk = it->path().filename().string();
    if (std::filesystem::exists(it->path() / device, error)) return disk;
  }
  return std::nullopt;
}

// A removable disk says so; an SD card reader says 0 but lives on a USB or MMC bus.
bool is_removable_disk(const std::filesystem::path& root, const std::string& disk) {
  const auto folder = root / "sys/block" / disk;
  if (read_first_line(folder / "removable") == "1") return true;
  std::error_code error;
  // Entries of /sys/block are links; resolved, the path names the buses the disk hangs on. It is
  // taken relative to the resolved root so that a root folder whose own name starts with "usb"
  // doesn't count.
  const auto device = std::filesystem::canonical(folder, error);
  if (error) return false;
  const auto top = std::filesystem::canonical(root, error);
  if (error) return false;
  for (const auto& part : device.lexically_relative(top)) {
    const auto name = part.string();
    if (name.starts_with("usb") || name.starts_with("mmc")) return true;
  }
  return false;
}

std::map<std::string, std::string> labels_by_device(const std::filesystem::path& root) {
  std::map<std::string, std::string> labels;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root / "dev/disk/by-label", error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from `error`, which ends the loop: one unreadable link skips only its own label.
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(it->path(), link_error);
    if (link_error) continue;
    // The last part of the link's target is the key, so "../../sdb1" is filed under "sdb1". When
    // two labels point to one device, the one met first stays.
    labels.try_emplace(target.filename().string(), decode_hex_escapes(it->path().filename().string()));
  }
  return labels;
}

// Gives both sides of the comparison in is_mount_point one spelling: "/media/card/" and
// "/media/./card" both become "/media/card". The root keeps its single "/".
std::string normal_folder(const std::filesystem::path& folder) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(folder, error);
  if (error) absolute = folder;
  auto text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

VolumeSpace space_of(const struct statvfs& info) {
  // Widened before multiplying, since 2,000,000 blocks of 4096 bytes already exceed 32 bits.
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include.
  return {static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
          static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize};
}

}  // namespace

std::filesystem::path drives_root() {
  const char* root = std::getenv("SONVELLA_DRIVES_ROOT");
  return root && *root ? std::filesystem::path(root) : std::filesystem::path("/");
}

std::vector<RemovableDrive> list_removable_drives(const std::filesystem::path& root) {
  auto mounts = read_mounts(root);
  // Sorted before devices are deduplicated, so a device mounted at both /media/a and /mnt/b is
  // always listed under /media/a, whatever order they were mounted in.
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const Mount& a, const Mount& b) { return a.mount_point < b.mount_point; });
  const auto labels = labels_by_device(root);
  std::vector<RemovableDrive> drives;
  std::set<std::string> devices_seen;
  for (const auto& mount : mounts) {
    if (!mount.source.starts_with("/dev/")) continue;
    const std::string device = std::filesystem::path(mount.source).filename().string();
    if (device.empty() || devices_seen.contains(device)) continue;
    const auto disk = disk_of(root, device);
    if (!disk || !is_removable_disk(root, *disk)) continue;
    devices_seen.insert(device);
    RemovableDrive drive;
    drive.path = mount.mount_point;
    const auto label = labels.find(device);
    drive.name = label != labels.end() && !label->second.empty() ? label->second + " (" + device + ")" : device;
    // A failed query gives zeros here, and the drive stays in the list.
    const auto space = volume_space(std::filesystem::path(mount.mount_point));
    drive.total = space.total;
    drive.free = space.free;
    drives.push_back(std::move(drive));
  }
  return drives;
}

bool is_mount_point(const std::filesystem::path& folder, const std::filesystem::path& root) {
  const auto wanted = normal_folder(folder);
  for (const auto& mount : read_mounts(root))
    if (normal_folder(mount.mount_point) == wanted) return true;
  return false;
}

VolumeSpace volume_space(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return {};
  return space_of(info);
}

VolumeSpace volume_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return {};
  return space_of(info);
}

}  // namespace sonvella::platform

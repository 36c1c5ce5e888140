// The computer's removable drives and the space of a volume: mounted block devices whose disk is
// removable or sits on a USB or MMC bus, read from /proc/self/mountinfo, /sys/block and
// /dev/disk/by-label. SONVELLA_DRIVES_ROOT puts those three under another folder for tests.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvella::platform {

struct RemovableDrive {
  std::string path;  // the mount point
  std::string name;  // "LABEL (sdb1)", or "sdb1" without a label
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // bytes the current user may still use
};

struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

// SONVELLA_DRIVES_ROOT when set, else "/". Read at each call.
std::filesystem::path drives_root();

// One drive per device, in the order of their mount points. Never fails: what can't be read is
// left out (a drive) or 0 (its sizes). Any thread; blocks while a slow device answers statvfs.
std::vector<RemovableDrive> list_removable_drives(const std::filesystem::path& root = drives_root());

// Whether `folder` (made absolute and normal, without a trailing "/") is a mount point: the root
// of a drive, above which a card's folders are never looked for. Any thread; reads mountinfo.
bool is_mount_point(const std::filesystem::path& folder, const std::filesystem::path& root = drives_root());

// Size and free bytes of the volume that holds the open file or folder; zeros when unknown.
VolumeSpace volume_space(int fd);
VolumeSpace volume_space(const std::filesystem::path& folder);

}  // namespace sonvella::platform

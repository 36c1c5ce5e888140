// Optical drives on Linux: listing /dev/srN devices and opening one as a CdDrive that sends MMC
// commands through the SG_IO ioctl (INQUIRY, TEST UNIT READY, SET CD SPEED, START STOP UNIT,
// READ CD, READ TOC/PMA/ATIP, READ SUB-CHANNEL). The only place that includes Linux ioctl headers.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/ripper/core/drive/cd_drive.h"

namespace sonvella::ripper {

// The folder whose sr0, sr1, … are the optical drives.
inline const std::filesystem::path kDeviceFolder = "/dev";

// Every optical drive, by device number; never fails. A drive that can't be opened or queried is
// still listed, with empty texts and no disc.
std::vector<Drive> list_cd_drives(const std::filesystem::path& device_folder = kDeviceFolder);

// The Drive record of one device path; never fails.
Drive probe_drive(const std::string& id);

// Opens a drive listed by list_cd_drives and asks for its maximum read speed (a refusal is ignored).
// An id that is not an optical drive path fails with "Not an optical drive".
std::expected<std::unique_ptr<CdDrive>, IoError> open_drive(
    const Drive& drive, const std::filesystem::path& device_folder = kDeviceFolder);

// Ejects the disc of a drive over a device handle of its own.
std::expected<void, IoError> eject_drive(const std::string& id,
                                         const std::filesystem::path& device_folder = kDeviceFolder);

// True when `id` names an optical drive device: the device folder, "sr" and a device number.
bool is_drive_id(const std::string& id, const std::filesystem::path& device_folder = kDeviceFolder);

}  // namespace sonvella::ripper

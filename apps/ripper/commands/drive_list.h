// The drives the ripper offers: none with SONVELLA_NO_DRIVES (any value), exactly the disc-image
// drive with SONVELLA_DISC_IMAGE, else the computer's optical drives; and opening a listed one.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/ripper/core/drive/cd_drive.h"

namespace sonvella::ripper {

using Environment = std::function<const char*(const char*)>;

// The drives there are, SONVELLA_NO_DRIVES aside: the disc-image drive with SONVELLA_DISC_IMAGE,
// else the computer's optical drives. Read afresh; never fails.
std::vector<Drive> list_all_drives(const Environment& environment = nullptr);

// Read afresh on every call; never fails (a description that can't be read lists nothing and
// writes one line to stderr). `environment` defaults to the process's.
std::vector<Drive> list_drives_blocking(const Environment& environment = nullptr);

// The first listed drive whose id equals `id` byte for byte, or none.
std::optional<Drive> find_listed_drive(const std::string& id, const Environment& environment = nullptr);

// Opens a drive of the list: the disc-image drive from its description, an optical drive through
// the system. Failure: the I/O error's text.
std::expected<std::unique_ptr<CdDrive>, std::string> open_listed_drive(const Drive& drive,
                                                                       const Environment& environment = nullptr);

// `eject_blocking`: lists the drives afresh (SONVELLA_NO_DRIVES plays no part), takes the one whose
// id equals `id` byte for byte and ejects it. Failure: "The drive is gone", the refusal of a locked
// drive, or the system's text when the device can't be opened.
std::expected<void, std::string> eject_blocking(const std::string& id, const Environment& environment = nullptr);

}  // namespace sonvella::ripper

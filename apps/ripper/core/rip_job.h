// What one rip is asked to do besides the drive, the table of contents, the album and the cover:
// built by the rip worker from the settings and the loaded disc, and lent to `rip_disc`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/ripper/core/ctdb.h"
#include "common/rip_format.h"

namespace sonvella::ripper {

struct RipJob {
  std::filesystem::path folder;       // the output folder; the album folder is made under it
  std::vector<std::uint8_t> tracks;   // chosen track numbers; empty: every audio track
  std::string driveName;              // printed in the rip log
  std::vector<CtdbEntry> ctdbEntries; // the database's entries kept for this disc
  std::uint32_t aacKbps = 192;
  Mp3Quality mp3Quality = Mp3Quality::cbr320;
  std::int64_t spinUpSectors = 750;   // sectors read before the first real read
  std::int32_t readOffset = 0;        // the drive model's read offset in samples
  Format format = Format::flac;
};

}  // namespace sonvella::ripper

// The ripper's managed state: the busy flag of a running rip, the stop and skip requests that the
// rip worker reads, the disc loaded last (behind its mutex, taken only for short looks and
// exchanges, never while a drive or the network is used), and the latest rip's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/ripper/commands/rip_record.h"
#include "apps/ripper/core/coverart.h"
#include "apps/ripper/core/ctdb.h"
#include "apps/ripper/core/drive/cd_drive.h"
#include "apps/ripper/core/drive/toc.h"

namespace sonvella::ripper {

// The disc kept for the rip after a successful load.
struct CurrentDisc {
  Drive drive;
  Toc toc;
  std::vector<CtdbEntry> ctdb;
  std::map<std::string, ImageBytes> covers;  // release id -> front cover, filled by `cover`
  nlohmann::ordered_json answer;             // what `load_disc` answered, for the rip's record
};

struct AppState {
  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> skip{0};  // the track number whose second read to skip; 0: none
  std::mutex mutex;                 // guards `disc`
  std::optional<CurrentDisc> disc;  // empty until the first successful load
  RipRecord record;                 // the latest rip, for pages that come up after it began
};

}  // namespace sonvella::ripper

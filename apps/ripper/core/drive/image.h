// The disc-image drive: serves a DiscImage as an opened drive would, with a read offset, scripted
// faults (unreadable sectors, sectors that fail n times, jitter, short reads), a read cache that a far
// seek evicts, a virtual-time cost per read and a log of every request. Used by tests and demos.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <map>
#include <unordered_map>

#include "apps/ripper/core/drive/cd_drive.h"
#include "apps/ripper/core/drive/clock.h"
#include "apps/ripper/core/drive/disc_image.h"

namespace sonvella::ripper {

enum class SectorFault : std::uint8_t {
  error,       // the request that reaches the sector fails
  short_read,  // the request delivers the sectors before it and stops
};

// The tray of a disc-image drive, shared by every handle on that drive in this process as a real
// drive's tray is: open or closed, how many handles prevent removal, and a log file to which each
// change appends one line ("lock", "unlock", "eject", "eject refused"). Thread-safe.
class ImageTray {
 public:
  bool is_open() const;
  void set_open(bool open);
  void set_log(std::filesystem::path log);
  // Counts one holder's prevention in or out.
  void prevent(bool prevent);
  // Refused with kEjectRefusedText while any handle prevents removal; else the tray opens.
  std::expected<void, IoError> eject();

 private:
  void note(std::string_view line);  // caller holds mutex_
  mutable std::mutex mutex_;
  bool open_ = false;
  int locks_ = 0;
  std::filesystem::path log_;
};

// The process-wide tray of the image drive `drive_id`; made open or closed as asked on first use.
std::shared_ptr<ImageTray> image_tray(const std::string& drive_id, bool open_when_made = false);

struct FaultScript {
  SectorFault kind = SectorFault::error;
  int times = -1;  // how many reads it spoils; negative: every read
};

struct ImageDriveOptions {
  // Reading disc position p yields the true sample p − readOffset (zeros outside the audio).
  std::int32_t readOffset = 0;
  std::map<std::int64_t, FaultScript> faults;
  // Per sector, what each read from the disc gives: 0 the true content, k ≥ 1 variant k; the last
  // entry repeats once the list is used up.
  std::map<std::int64_t, std::vector<std::uint8_t>> jitter;
  // Sectors kept after a read and served again as they were; a request that starts farther than
  // evictDistance sectors from where the last one ended empties the cache.
  std::size_t cacheSectors = 512;
  std::int64_t evictDistance = 1000;
  // Without a clock: real time each sector read from the disc takes, a slow drive for the headless
  // program's demos and races (0: as fast as memory).
  std::chrono::microseconds sectorDelay{0};
  // Virtual time each request costs, when a clock is given.
  VirtualClock* clock = nullptr;
  std::chrono::nanoseconds sectorCost{0};
  std::chrono::nanoseconds failedReadCost{std::chrono::seconds(5)};
  // READ SUB-CHANNEL replies by format; a format without one fails.
  std::map<std::uint8_t, std::vector<std::uint8_t>> subchannel;
  // The drive's tray; none: always closed, and removal can't be prevented.
  std::shared_ptr<ImageTray> tray;
};

struct DriveRequest {
  enum class Kind : std::uint8_t { toc, cdda, speed, subchannel };
  Kind kind = Kind::cdda;
  std::int64_t lba = 0;        // cdda: first sector; toc and subchannel: the format; speed: KB/s
  std::uint32_t count = 0;     // cdda: sectors asked for
  bool ok = true;
  std::uint32_t fromCache = 0; // cdda: sectors served from the cache
};

class ImageDrive final : public CdDrive {
 public:
  ImageDrive(DiscImage image, ImageDriveOptions options = {});
  // As above, listed under `drive` (its id, texts and whether a disc is in).
  ImageDrive(DiscImage image, ImageDriveOptions options, Drive drive);
  // A prevention this handle still holds is lifted, as the system does at the last close.
  ~ImageDrive() override;

  std::expected<std::vector<std::uint8_t>, IoError> read_toc_raw(std::uint8_t format, bool msf) override;
  std::expected<void, IoError> set_read_speed(std::optional<std::uint16_t> speed) override;
  std::expected<std::vector<std::uint8_t>, IoError> read_subchannel_raw(std::uint8_t format,
                                                                        std::uint8_t track) override;
  std::expected<void, IoError> prevent_removal(bool prevent) override;

  const DiscImage& image() const noexcept { return image_; }
  ImageDriveOptions& options() noexcept { return options_; }
  const std::vector<DriveRequest>& requests() const noexcept { return requests_; }
  void clear_requests() { requests_.clear(); }

  // The bytes a read of sector `lba` gives without faults: the true audio moved by the read offset.
  std::vector<std::uint8_t> sector_as_read(std::int64_t lba, std::uint8_t variant = 0) const;
  // The same into `sector` (kSectorBytes long), as a read delivers it straight into its buffer.
  void copy_sector_as_read(std::int64_t lba, std::uint8_t variant, std::span<std::uint8_t> sector) const;

 protected:
  std::expected<std::size_t, IoError> read_sectors(std::int64_t lba, std::uint32_t count,
                                                   std::span<std::uint8_t> out) override;

 private:
  void charge(std::chrono::nanoseconds cost);
  bool spoils(std::int64_t lba, SectorFault kind);
  std::uint8_t next_variant(std::int64_t lba);
  void remember(std::int64_t lba, std::span<const std::uint8_t> bytes);

  DiscImage image_;
  ImageDriveOptions options_;
  std::vector<DriveRequest> requests_;
  std::unordered_map<std::int64_t, std::vector<std::uint8_t>> cache_;
  std::deque<std::int64_t> cache_order_;
  std::int64_t last_end_ = 0;
  bool preventing_ = false;
};

}  // namespace sonvella::ripper

namespace sonvella::ripper {

// A disc described in a JSON file (what SONVELLA_DISC_IMAGE names): the drive listed as
// "image:{file stem}", with its disc, CD-TEXT, catalog number, read offset, faults and tray.
//   {"tracks": [{"sectors": 13500, "session": 1, "audio": true, "preEmphasis": false, "seed": 7}],
//    "cdText": {"albumTitle": "…", "albumPerformer": "…", "titles": ["…"], "performers": ["…"]},
//    "cdTextHex": "80 00 …",          (the raw format 5 reply instead of "cdText")
//    "catalogNumber": "0724384260927", "catalogValid": true,
//    "readOffset": 0, "faults": [{"sector": 100, "kind": "error", "times": 2}],
//    "jitter": {"100": [1, 0]}, "tray": "closed", "log": "/tmp/tray.log", "sectorMicros": 200}
// A track without "seed" is silence; "tray": "open" lists the drive without a disc and refuses
// every table-of-contents read. The tray is the process's `image_tray` of the drive: set from
// "tray" when first made, then opened by an eject; "log" names the file its changes go to.
struct DiscDescription {
  Drive drive;
  DiscImage image;
  ImageDriveOptions options;
};

// Ejects the described drive's tray (see ImageTray::eject).
std::expected<void, IoError> eject_image_drive(const DiscDescription& description);

// Reads and builds a description (without its audio when `with_audio` is off). Failure: why the
// file can't be used, one sentence.
std::expected<DiscDescription, std::string> load_disc_description(const std::filesystem::path& file,
                                                                  bool with_audio = true);

// CD-TEXT packs (block 0, single-byte) holding the given TITLE and PERFORMER strings, track 0
// first, behind a 4-byte header; CRCs left zero.
std::vector<std::uint8_t> encode_cd_text(const std::vector<std::string>& titles,
                                         const std::vector<std::string>& performers);

// An opened drive over the described disc (the description is copied).
std::unique_ptr<ImageDrive> open_image_drive(const DiscDescription& description);

}  // namespace sonvella::ripper

// An optical drive opened for reading (the holder's `OpenedDrive`): the requests that table-of-contents
// reading and secure reading send, implemented over Linux SG_IO (sgio.h) and over a disc image (image.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/ripper/core/drive/io_error.h"

namespace sonvella::ripper {

inline constexpr std::size_t kSectorBytes = 2352;
inline constexpr std::int64_t kSectorFrames = 588;
// The largest table-of-contents reply asked for.
inline constexpr std::size_t kTocReplyBytes = 0xFFFC;

// What ejecting answers when the drive refuses: another program, or a running rip, locks the tray.
inline constexpr std::string_view kEjectRefusedText =
    "The CD can't be ejected right now. If another app is using it, quit that app and try again.";

// One optical drive as listed. `id` is stable for the device while it is attached.
struct Drive {
  std::string id;
  std::string vendor;
  std::string product;
  std::string revision;
  bool hasDisc = false;
};

// An open drive. It owns its device; it is used by one thread at a time and is not copyable.
class CdDrive {
 public:
  explicit CdDrive(Drive drive) : drive_(std::move(drive)) {}
  virtual ~CdDrive() = default;
  CdDrive(const CdDrive&) = delete;
  CdDrive& operator=(const CdDrive&) = delete;

  const Drive& drive() const noexcept { return drive_; }

  // Fills `buffer` with the CD-DA sectors from `lba` on; the whole sectors the buffer holds decide the
  // count. A negative `lba` fails at once ("before the start of the disc"); a reply with fewer bytes
  // than the buffer fails with "short read", never as a partly filled success.
  std::expected<void, IoError> read_cdda_sectors(std::int64_t lba, std::span<std::uint8_t> buffer);

  // READ TOC/PMA/ATIP with a 4-bit format code (0 formatted, 2 full TOC, 5 CD-TEXT); at most 65,532 bytes.
  virtual std::expected<std::vector<std::uint8_t>, IoError> read_toc_raw(std::uint8_t format, bool msf) = 0;

  // Sets the read speed as a multiple of 1x (176 KB/s); none asks for the drive's maximum.
  virtual std::expected<void, IoError> set_read_speed(std::optional<std::uint16_t> speed) = 0;

  // PREVENT ALLOW MEDIUM REMOVAL: while prevented, the drive refuses to eject. The system lifts a
  // prevention its holder left behind when the device's last handle closes. A drive without a
  // tray lock (a test's stand-in) accepts both without effect.
  virtual std::expected<void, IoError> prevent_removal(bool prevent) {
    (void)prevent;
    return {};
  }

  // READ SUB-CHANNEL of the Q channel in a format (1 position, 2 media catalogue number, 3 ISRC).
  virtual std::expected<std::vector<std::uint8_t>, IoError> read_subchannel_raw(std::uint8_t format,
                                                                                std::uint8_t track) = 0;

 protected:
  // Reads `count` sectors from `lba` (never negative) into `out` (count × 2352 bytes) and answers how
  // many bytes the drive delivered.
  virtual std::expected<std::size_t, IoError> read_sectors(std::int64_t lba, std::uint32_t count,
                                                           std::span<std::uint8_t> out) = 0;

 private:
  Drive drive_;
};

// The SET CD SPEED read speed in KB/s: none gives 0xFFFF (the maximum); x gives x × 176, and anything
// above 0xFFFE gives 0xFFFE, since 0xFFFF would mean "maximum" rather than the speed asked for.
std::uint16_t read_speed_kbps(std::optional<std::uint16_t> speed) noexcept;

}  // namespace sonvella::ripper

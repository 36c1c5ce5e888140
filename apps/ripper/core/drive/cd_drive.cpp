/*
 * Holds the checks around the device-specific sector read, so that each drive implementation only
 * reports how many bytes it delivered, and the conversion of speed multiples.
 */
#include "apps/ripper/core/drive/cd_drive.h"

#include <algorithm>

namespace sonvella::ripper {

std::expected<void, IoError> CdDrive::read_cdda_sectors(std::int64_t lba, std::span<std::uint8_t> buffer) {
  if (lba < 0) return std::unexpected(IoError::fixed(IoErrorKind::invalid_input, "before the start of the disc"));
  const auto count = static_cast<std::uint32_t>(buffer.size() / kSectorBytes);
  auto delivered = read_sectors(lba, count, buffer.first(std::size_t{count} * kSectorBytes));
  if (!delivered) return std::unexpected(std::move(delivered.error()));
  if (*delivered < buffer.size()) return std::unexpected(IoError::fixed(IoErrorKind::unexpected_eof, "short read"));
  return {};
}

std::uint16_t read_speed_kbps(std::optional<std::uint16_t> speed) noexcept {
  if (!speed) return 0xFFFF;
  // 48 gives 8,448; 372 gives 65,472 and still fits; 373 gives 65,648 and is capped at 65,534.
  const std::uint32_t kbps = std::uint32_t{*speed} * 176;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(kbps, 0xFFFE));
}

}  // namespace sonvella::ripper

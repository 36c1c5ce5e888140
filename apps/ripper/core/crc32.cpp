/*
 * Wraps zlib's CRC-32 functions and narrows their unsigned long results to 32 bits. Sums of
 * separate pieces can be joined without reading their bytes again.
 */
#include "apps/ripper/core/crc32.h"

#include <fmt/format.h>
#include <zlib.h>

// z_off_t is 64 bits wide on the platforms we build for, so whole-disc lengths fit.
static_assert(sizeof(z_off_t) >= 8);

namespace sonvella::ripper {

void Crc32::update(std::span<const std::uint8_t> bytes) noexcept {
  // Continues from the sum so far, so splitting the bytes over several calls gives the same value.
  value_ = static_cast<std::uint32_t>(::crc32_z(value_, bytes.data(), bytes.size()));
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) noexcept {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) noexcept {
  // The leading :: selects zlib's function; without it this one would call itself.
  return static_cast<std::uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
}

Crc32Combiner::Crc32Combiner(std::uint64_t length_b) noexcept
    : operator_(::crc32_combine_gen(static_cast<z_off_t>(length_b))) {}

std::uint32_t Crc32Combiner::combine(std::uint32_t crc_a, std::uint32_t crc_b) const noexcept {
  return static_cast<std::uint32_t>(::crc32_combine_op(crc_a, crc_b, operator_));
}

std::string crc32_hex(std::uint32_t crc) { return fmt::format("{:08X}", crc); }

}  // namespace sonvella::ripper

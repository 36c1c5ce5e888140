// CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320) over audio bytes: a streaming context,
// one-shot sums, the combination of two sums, and the 8-digit upper-case text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sonvella::ripper {

// Streaming CRC-32: update with bytes in order, read value() at any time.
class Crc32 {
 public:
  void update(std::span<const std::uint8_t> bytes) noexcept;
  std::uint32_t value() const noexcept { return value_; }

 private:
  std::uint32_t value_ = 0;
};

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) noexcept;

// The CRC-32 of A followed by B, from crc_a = CRC(A), crc_b = CRC(B) and B's length in bytes.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) noexcept;

// crc32_combine for many pairs whose second part always has the same length: the length's
// operator is worked out once.
class Crc32Combiner {
 public:
  explicit Crc32Combiner(std::uint64_t length_b) noexcept;
  std::uint32_t combine(std::uint32_t crc_a, std::uint32_t crc_b) const noexcept;

 private:
  unsigned long operator_;
};

// "{:08X}": eight upper-case hexadecimal digits.
std::string crc32_hex(std::uint32_t crc);

}  // namespace sonvella::ripper

/*
 * Fills buffers from the kernel's random source and turns bytes into text. random_hex draws its
 * own bytes through random_bytes, while z85_encode works on bytes the caller already has.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <stdexcept>

namespace sonvella::platform {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked, so each turn requests the rest from `filled` on; a
  // call interrupted by a signal is repeated.
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("The system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string z85_encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                          (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char chunk[5];
    // Remainders come lowest digit first, so the chunk fills from its end. Five digits suffice as
    // 85^5 exceeds 2^32: bytes 0, 0, 0, 86 give "00011".
    for (int k = 4; k >= 0; --k) {
      chunk[k] = alphabet[value % 85];
      value /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

std::string random_hex(std::size_t byte_count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : random_bytes(byte_count)) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

}  // namespace sonvella::platform

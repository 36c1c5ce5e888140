// Random bytes from the kernel, and the text forms of secrets made from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sonvella::platform {

std::vector<std::uint8_t> random_bytes(std::size_t count);
// Z85 text of `bytes` (length a multiple of 4): 16 bytes give 20 characters.
std::string z85_encode(const std::vector<std::uint8_t>& bytes);
// A fresh secret of `byte_count` random bytes as lowercase hexadecimal.
std::string random_hex(std::size_t byte_count);

}  // namespace sonvella::platform

// Appending fixed-width numbers and text to a byte buffer, in either byte order: the container
// writers' one way to lay out headers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sonvella::ripper {

using Bytes = std::vector<std::uint8_t>;

// `data` must not be a view into `out` itself: the insert may move the buffer while it is still
// being read.
inline void append_bytes(Bytes& out, std::span<const std::uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}
// Writes neither a length nor a terminator; a format that needs one has to add it separately.
inline void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append_u8(Bytes& out, std::uint8_t value) { out.push_back(value); }
// High byte first: 0x1234 becomes 12 34. The casts keep the low eight bits.
inline void append_u16_be(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
// The top eight bits of `value` are dropped, so it must stay below 0x1000000; 6144 becomes 00 18
// 00.
inline void append_u24_be(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
inline void append_u32_be(Bytes& out, std::uint32_t value) {
  append_u16_be(out, static_cast<std::uint16_t>(value >> 16));
  append_u16_be(out, static_cast<std::uint16_t>(value));
}
inline void append_u16_le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Low half first, each half low byte first: 0x12345678 becomes 78 56 34 12.
inline void append_u32_le(Bytes& out, std::uint32_t value) {
  append_u16_le(out, static_cast<std::uint16_t>(value));
  append_u16_le(out, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace sonvella::ripper

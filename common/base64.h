// Standard Base64 of bytes, for the places that put bytes into text: upload metadata, data URLs,
// disc ids.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace sonvella {

// The bytes in standard Base64 ('+', '/', '=' padding), no line breaks. Pure; any thread.
std::string encode_base64(std::span<const unsigned char> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace sonvella

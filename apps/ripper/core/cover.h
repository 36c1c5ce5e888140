// The album cover as the encoders embed it: its picture type, borrowed bytes and pixel size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sonvella::ripper {

// Refers to the rip's cover bytes and never owns them: it must not outlive them.
struct Cover {
  std::string_view mime;  // "image/png" or "image/jpeg"
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace sonvella::ripper

// Fuzz target: any bytes through the image test.
#include <cstddef>
#include <cstdint>
#include <span>

#include "apps/ripper/core/coverart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sonvella::ripper::image_dimensions(std::span<const std::uint8_t>(data, size));
  return 0;
}

// Fuzz target: any bytes as a CD-TEXT reply and as a catalog-number reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "apps/ripper/core/cd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sonvella::ripper::parse_cd_text(bytes);
  (void)sonvella::ripper::parse_media_catalog_number(bytes);
  return 0;
}

// Fuzz target: any bytes as a MusicBrainz answer read or fail, never crash or run away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/ripper/core/musicbrainz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sonvella::ripper::read_disc_response(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

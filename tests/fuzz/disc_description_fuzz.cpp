// Fuzz target: any bytes as a disc-image description file, read without making its audio.
#include <cstddef>
#include <cstdint>
#include <span>

#include "apps/ripper/core/drive/image.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const sonvella::fuzz::MemoryFile file(std::span<const std::uint8_t>(data, size));
  (void)sonvella::ripper::load_disc_description(file.path(), false);
  return 0;
}

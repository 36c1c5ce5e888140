// Fuzz target: any text as the page's album argument; an album that reads is written back and must
// read as the same album.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "apps/ripper/core/album_json.h"
#include "common/strict_json.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella::ripper;
  const auto parsed = sonvella::parse_strict_json(sonvella::fuzz::as_text(data, size));
  if (!parsed) return 0;
  const auto album = read_album_meta(parsed->value);
  if (!album) return 0;
  const auto again = read_album_meta(nlohmann::json::parse(album_meta_json(*album).dump()));
  if (!again || *again != *album) std::abort();
  return 0;
}

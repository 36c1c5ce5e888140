// Fuzz target: any text as a request's Range header: read, capped for the service, read by the
// media cache, and served from a local file of a length the input chooses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/media/media_cache.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella;
  if (size == 0) return 0;
  // The first byte picks the served file's length: empty, one byte, or up to 64 KiB.
  const std::vector<std::uint8_t> audio(data[0] == 0 ? 0 : data[0] == 1 ? 1 : std::size_t(data[0]) * 256, 7);
  const std::string value(fuzz::as_text(data + 1, size - 1));
  (void)cap_range_header(value);
  (void)read_media_range(value);
  const auto range = parse_range_header({{"Range", value}});
  const fuzz::MemoryFile file{std::span<const std::uint8_t>(audio)};
  (void)serve_local_file(file.path(), range);
  return 0;
}

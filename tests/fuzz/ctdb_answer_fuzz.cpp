// Fuzz target: any text as the CUETools database's XML answer, its entries' TOC texts, and the
// matching of its entries against a disc whose layout is the first entry's.
#include <cstddef>
#include <cstdint>

#include "apps/ripper/core/ctdb.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella::ripper;
  const auto entries = parse_ctdb_xml(sonvella::fuzz::as_text(data, size));
  for (const auto& entry : entries) (void)split_ctdb_toc(entry.toc);
  if (!entries.empty()) (void)entries_for_disc(entries, entries.front().toc);
  return 0;
}

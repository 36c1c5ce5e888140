// Fuzz target: any text as the settings record, as settings.json holds it and as the page's
// argument gives it (repeats not recorded); a record that reads is written back and must read as
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "apps/desktop/shell/settings.h"
#include "common/strict_json.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella;
  const auto parsed = parse_strict_json(fuzz::as_text(data, size));
  if (!parsed) return 0;
  (void)settings_from_json(parsed->value, nullptr);
  const auto settings = settings_from_json(parsed->value, &*parsed);
  if (!settings) return 0;
  const auto again = settings_from_text(settings_to_json(*settings).dump());
  if (!again || *again != *settings) std::abort();
  return 0;
}

// Fuzz target: any text through the strict JSON reader, and as each file of the data folder that a
// person may edit by hand: settings.json, desktop.json, cards.json, downloads.json and an
// account's albums.json.
#include <cstddef>
#include <cstdint>

#include "apps/desktop/cards/cards_file.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/shell/settings.h"
#include "common/strict_json.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella;
  const auto text = fuzz::as_text(data, size);
  (void)parse_strict_json(text);
  (void)settings_from_text(text);
  (void)desktop_settings_from_text(text);
  (void)cards_from_text(text);
  (void)prefs_folder_from_text(text);
  (void)offline_albums_from_text(text);
  return 0;
}

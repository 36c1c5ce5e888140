// Fuzz target: any text as the page's "/own/…" path with its query, the account name and secret,
// for both kinds of own server; and the media server's authorization value.
#include <cstddef>
#include <cstdint>

#include "apps/desktop/service/own/own_credentials.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella;
  const auto field = fuzz::fields(fuzz::as_text(data, size), 4);
  for (const auto kind : {OwnServerKind::subsonic, OwnServerKind::jellyfin})
    (void)own_target_url(kind, field[0], field[1], field[2], "0123456789abcdef");
  (void)media_server_auth_header(field[1], field[3]);
  (void)form_encode(field[3]);
  return 0;
}

// Fuzz target: any bytes as a drive's full table-of-contents reply, and a table it accepts through
// every step that measures with it (track ends, the disc ids, the manual album).
#include <cstddef>
#include <cstdint>
#include <span>

#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/drive/toc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella::ripper;
  const auto toc = from_full_toc(std::span<const std::uint8_t>(data, size));
  if (!toc || !check_toc(*toc)) return 0;
  for (const TocEntry& track : audio_tracks(*toc)) {
    (void)track_end_lba(*toc, track);
    (void)session_leadout(*toc, track.session);
  }
  (void)audio_end_lba(*toc);
  (void)musicbrainz_disc_id(*toc);
  (void)ctdb_toc_string(*toc);
  (void)manual_album_meta(*toc);
  return 0;
}

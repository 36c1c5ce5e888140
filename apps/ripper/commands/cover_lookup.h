// The rip worker's cover lookup: `fetch_cover_art` on a thread of its own that hands back exactly
// one message (the image or nothing). The worker waits for it as long as it chooses and never
// joins the thread; a message nobody waits for any more is dropped.
#pragma once

#include <future>
#include <optional>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/coverart.h"

namespace sonvella::ripper {

// Starts the detached lookup thread with its own copy of the album. The future becomes ready with
// the image bytes or none; when the thread can't start it is ready at once with none.
std::future<std::optional<ImageBytes>> start_cover_lookup(AlbumMeta album);

}  // namespace sonvella::ripper

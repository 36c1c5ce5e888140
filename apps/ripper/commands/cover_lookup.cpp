#include "apps/ripper/commands/cover_lookup.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "common/text.h"

namespace sonvella::ripper {

std::future<std::optional<ImageBytes>> start_cover_lookup(AlbumMeta album) {
  std::promise<std::optional<ImageBytes>> channel;
  auto message = channel.get_future();
  try {
    // The promise lives in the thread: its one message outlives a receiver that gave up waiting.
    std::thread([album = std::move(album), channel = std::move(channel)]() mutable {
      channel.set_value(fetch_cover_art(album));
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "The cover lookup couldn't start: %s\n", printable_text(error.what()).c_str());
    std::promise<std::optional<ImageBytes>> none;
    none.set_value(std::nullopt);
    return none.get_future();
  }
  return message;
}

}  // namespace sonvella::ripper

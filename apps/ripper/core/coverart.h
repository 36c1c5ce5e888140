// Front covers from the Cover Art Archive: the addresses tried for an album, the first answer that
// is a readable image, and the test that tells an image from any other bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/ripper/core/album_meta.h"

namespace sonvella {
class HttpAgent;
}

namespace sonvella::ripper {

using ImageBytes = std::vector<std::uint8_t>;

// (width, height) of a PNG (its first chunk's fields) or a JPEG (its first start-of-frame
// marker); none for anything else. Pure, any thread; never reads past `bytes`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::span<const std::uint8_t> bytes);

// The addresses tried, in order: the release's front-1200, front-500 and front, then the release
// group's front-1200 and front; each id percent-encoded as one path segment (a real id, letters,
// digits and "-", stays as it is). An album with neither id gives none.
std::vector<std::string> cover_art_addresses(const AlbumMeta& album, std::string_view base);

// The first of those addresses that answers 2xx with a body of at most 30 MiB that
// `image_dimensions` reads, through `agent` (redirects followed). Blocking; never fails: every
// error moves on to the next address, and none gives nothing.
std::optional<ImageBytes> fetch_cover_art(const AlbumMeta& album, std::string_view base, HttpAgent& agent);

// As above with a new `ripper_agent` and the Cover Art Archive address of `lookup_addresses`.
std::optional<ImageBytes> fetch_cover_art(const AlbumMeta& album);

}  // namespace sonvella::ripper

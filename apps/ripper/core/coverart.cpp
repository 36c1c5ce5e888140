/*
 * Lists the Cover Art Archive addresses for an album's ids and requests them in turn until one
 * answers with a body that proves to be a PNG or JPEG. The proof reads only the header fields that
 * hold the pixel size and decodes nothing, so it says nothing about the pixel data. No state is
 * kept between calls.
 */
#include "apps/ripper/core/coverart.h"

#include "apps/ripper/core/ripper_http.h"
#include "common/http_agent.h"
#include "common/url.h"

namespace sonvella::ripper {
namespace {

constexpr std::uint64_t kMaxCoverBytes = 30ull * 1024 * 1024;

// The caller must make sure that four bytes exist from `at`. Each byte is widened before its
// shift, since an int cannot hold a top byte of 0x80 or more moved up by 24 bits.
std::uint32_t big_endian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

std::uint32_t big_endian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 8) | std::uint32_t{bytes[at + 1]};
}

// Every byte but letters, digits, "-", "_" and "~" becomes %XX, "." included, so that an id can
// never be a dot segment, another path, a query or a fragment.
std::string encode_id_segment(std::string_view id) {
  return percent_encode(id, "-_~");
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t png_signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // 24 bytes take in the signature, the first chunk's length and type, and the width and height at
  // 16 and 20.
  if (bytes.size() >= 24 && std::equal(std::begin(png_signature), std::end(png_signature), bytes.begin()))
    return std::pair{big_endian32(bytes, 16), big_endian32(bytes, 20)};
  if (bytes.size() < 12 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  // The furthest byte a round reads is p + 8, the low byte of the width.
  while (p + 9 < bytes.size()) {
    if (bytes[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t marker = bytes[p + 1];
    // C4, C8 and CC lie in the range but do not start a frame. The height comes before the width
    // in the segment, hence the swapped order.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return std::pair{big_endian16(bytes, p + 7), big_endian16(bytes, p + 5)};
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 ends
    // at 20.
    p += big_endian16(bytes, p + 2) + 2;
  }
  return std::nullopt;
}

std::vector<std::string> cover_art_addresses(const AlbumMeta& album, std::string_view base) {
  std::vector<std::string> addresses;
  if (album.releaseId) {
    const std::string prefix = std::string(base) + "/release/" + encode_id_segment(*album.releaseId) + "/";
    for (const char* name : {"front-1200", "front-500", "front"}) addresses.push_back(prefix + name);
  }
  if (album.releaseGroupId) {
    const std::string prefix = std::string(base) + "/release-group/" + encode_id_segment(*album.releaseGroupId) + "/";
    for (const char* name : {"front-1200", "front"}) addresses.push_back(prefix + name);
  }
  return addresses;
}

std::optional<ImageBytes> fetch_cover_art(const AlbumMeta& album, std::string_view base, HttpAgent& agent) {
  for (const auto& address : cover_art_addresses(album, base)) {
    // A new body for each address keeps the bytes of a failed answer out of the next one.
    ImageBytes body;
    auto head = agent.send({.url = address, .max_body_bytes = kMaxCoverBytes},
                           [](const HttpResponseHead& head) { return head.status >= 200 && head.status <= 299; },
                           [&body](std::string_view data) {
                             body.insert(body.end(), data.begin(), data.end());
                             return true;
                           });
    if (head && head->status >= 200 && head->status <= 299 && image_dimensions(body)) return body;
  }
  return std::nullopt;
}

std::optional<ImageBytes> fetch_cover_art(const AlbumMeta& album) {
  // Whether the list is empty depends on the ids alone, so any base will do here; an album without
  // ids returns before an agent is made.
  const auto addresses = cover_art_addresses(album, "");
  if (addresses.empty()) return std::nullopt;
  auto agent = ripper_agent();
  return fetch_cover_art(album, lookup_addresses().cover_art, *agent);
}

}  // namespace sonvella::ripper

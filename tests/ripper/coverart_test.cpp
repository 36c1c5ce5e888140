// Cover art: the image test on the byte layouts it reads and refuses, and the addresses tried for
// an album, its ids encoded so that no id reaches another path.
#include <gtest/gtest.h>

#include "apps/ripper/core/coverart.h"

namespace sonvella::ripper {
namespace {

ImageBytes png(std::size_t size, std::uint32_t width, std::uint32_t height) {
  ImageBytes bytes(size, 0);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(signature), std::end(signature), bytes.begin());
  for (int i = 0; i < 4 && size >= 24; ++i) {
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return bytes;
}

// FF D8, then the given segments, then `tail` zero bytes.
ImageBytes jpeg(std::initializer_list<ImageBytes> segments, std::size_t tail = 4) {
  ImageBytes bytes = {0xFF, 0xD8};
  for (const auto& segment : segments) bytes.insert(bytes.end(), segment.begin(), segment.end());
  bytes.resize(bytes.size() + tail, 0);
  return bytes;
}

ImageBytes frame(std::uint8_t marker, std::uint16_t height, std::uint16_t width) {
  return {0xFF, marker, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)};
}

TEST(ImageDimensions, ReadsPngAndJpegAndRefusesTheRest) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const ImageBytes huffman = {0xFF, 0xC4, 0x00, 0x06, 0xC0, 0xC0, 0xC0, 0xC0};  // holds C0 bytes in its body
  const std::pair<ImageBytes, Size> cases[] = {
      {png(24, 1200, 1199), Size({1200, 1199})},
      {png(23, 1200, 1199), std::nullopt},
      {png(40, 0, 0), Size({0, 0})},
      {jpeg({frame(0xC0, 500, 600)}), Size({600, 500})},
      {jpeg({frame(0xC2, 480, 640)}), Size({640, 480})},  // progressive
      {jpeg({huffman, frame(0xC1, 10, 20)}), Size({20, 10})},
      {jpeg({{0xFF, 0xC8, 0x00, 0x02}, frame(0xC0, 1, 2)}), Size({2, 1})},
      {jpeg({frame(0xC0, 500, 600)}, 0), std::nullopt},  // the header ends at the last byte
      {jpeg({frame(0xC0, 500, 600)}, 1), Size({600, 500})},
      {jpeg({{0xFF, 0xE0, 0xFF, 0xFF}}), std::nullopt},  // a length that runs off the end
      {ImageBytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},  // under 12 bytes
      {ImageBytes(100, 0x3C), std::nullopt},
      {ImageBytes{}, std::nullopt},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row)
    EXPECT_EQ(image_dimensions(cases[row].first), cases[row].second) << "row " << row;
}

TEST(CoverArtAddresses, ReleaseThenReleaseGroupWithEachIdAsOneSegment) {
  AlbumMeta album;
  EXPECT_TRUE(cover_art_addresses(album, "http://caa").empty());
  album.releaseGroupId = "0b5a3f5e-41f5-4c3a-b7b0-6a1e0d9f2a11";
  EXPECT_EQ(cover_art_addresses(album, "http://caa"),
            (std::vector<std::string>{"http://caa/release-group/0b5a3f5e-41f5-4c3a-b7b0-6a1e0d9f2a11/front-1200",
                                      "http://caa/release-group/0b5a3f5e-41f5-4c3a-b7b0-6a1e0d9f2a11/front"}));
  album.releaseId = "../x?y#z %";
  album.releaseGroupId = "..";
  EXPECT_EQ(cover_art_addresses(album, "http://caa"),
            (std::vector<std::string>{"http://caa/release/%2E%2E%2Fx%3Fy%23z%20%25/front-1200",
                                      "http://caa/release/%2E%2E%2Fx%3Fy%23z%20%25/front-500",
                                      "http://caa/release/%2E%2E%2Fx%3Fy%23z%20%25/front",
                                      "http://caa/release-group/%2E%2E/front-1200", "http://caa/release-group/%2E%2E/front"}));
  album.releaseId = "";
  album.releaseGroupId.reset();
  EXPECT_EQ(cover_art_addresses(album, "b").size(), 3u);  // an empty id is present
}

}  // namespace
}  // namespace sonvella::ripper

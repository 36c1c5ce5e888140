/*
 * Builds album folder, track and cover names as strings without touching the disk, and picks the
 * cover's type from the same leading-byte test that picks its file extension, so the two agree.
 */
#include "apps/ripper/core/naming.h"

#include "apps/ripper/core/coverart.h"
#include "common/text.h"

#include <fmt/format.h>

#include <array>

namespace sonvella::ripper {
namespace {

bool starts_like_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
}

}  // namespace

std::filesystem::path album_folder(const std::filesystem::path& output, const AlbumMeta& album, Format format) {
  std::string artist(trim_unicode_space(album.artist));
  std::string title(trim_unicode_space(album.title));
  if (artist.empty()) artist = "Unknown Artist";
  if (title.empty()) title = "Unknown Album";
  // Artist, title and label are joined before sanitizing, so the sanitizer sees the finished
  // component.
  const std::string name = format_lossy(format) ? fmt::format("{} - {} ({})", artist, title, format_label(format))
                                                : fmt::format("{} - {}", artist, title);
  return output / sanitize_file_name(name);
}

std::string track_file_name(std::uint8_t number, std::string_view title, std::uint32_t disc_number,
                            std::uint32_t disc_total, Format format) {
  // Trimming only decides whether the title is blank; a title that isn't goes on with its outer
  // spaces.
  const std::string shown =
      trim_unicode_space(title).empty() ? fmt::format("Track {}", number) : std::string(title);
  // Track 3 of disc 2 gives "2-03" when `disc_total` is 2, but "03" when it is 0 or 1.
  const std::string prefix =
      disc_total >= 2 ? fmt::format("{}-{:02}", disc_number, number) : fmt::format("{:02}", number);
  return fmt::format("{} {}.{}", prefix, sanitize_file_name(shown), format_extension(format));
}

std::string cover_file_name(std::span<const std::uint8_t> bytes) {
  return starts_like_png(bytes) ? "cover.png" : "cover.jpg";
}

std::optional<Cover> cover_image(std::span<const std::uint8_t> bytes) {
  const auto size = image_dimensions(bytes);
  // This check must come first, since the line below labels anything not starting like a PNG as
  // JPEG.
  if (!size) return std::nullopt;
  return Cover{starts_like_png(bytes) ? "image/png" : "image/jpeg", bytes, size->first, size->second};
}

}  // namespace sonvella::ripper

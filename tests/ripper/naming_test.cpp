// The names a rip gives its folder, files and cover.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "apps/ripper/core/naming.h"

namespace sonvella::ripper {
namespace {

TEST(RipNames, AlbumFoldersTrackFilesAndCovers) {
  AlbumMeta album;
  album.title = "Blue Hours";
  // An artist that is empty, or only blanks as further down, becomes "Unknown Artist". FLAC and
  // ALAC folders carry no format mark, while MP3 and AAC ones do.
  EXPECT_EQ(album_folder("/m", album, Format::flac), "/m/Unknown Artist - Blue Hours");
  EXPECT_EQ(album_folder("/m", album, Format::mp3), "/m/Unknown Artist - Blue Hours (MP3)");
  album.artist = "   ";
  EXPECT_EQ(album_folder("", album, Format::aac), "Unknown Artist - Blue Hours (AAC)");
  album.artist = "AC/DC";
  album.title = "";
  EXPECT_EQ(album_folder("/m", album, Format::alac), "/m/AC-DC - Unknown Album");
  // The slashes in the artist must not survive as separators, or the folder would land outside /m.
  album.artist = "../../etc";
  album.title = "passwd";
  EXPECT_EQ(album_folder("/m", album, Format::flac).parent_path(), "/m") << "always one component below the output";

  // The disc number is put in front only when the total is above 1, so totals of 1 and 0 both give
  // "03 Intro.flac". A blank title becomes "Track 7", and "CON", a reserved device name on
  // Windows, gets an underscore.
  struct Case {
    std::uint8_t number;
    const char* title;
    std::uint32_t disc, total;
    Format format;
    const char* name;
  } cases[] = {
      {3, "Intro", 1, 1, Format::flac, "03 Intro.flac"},   {3, "Intro", 2, 2, Format::flac, "2-03 Intro.flac"},
      {3, "Intro", 1, 0, Format::flac, "03 Intro.flac"},   {7, "   ", 1, 1, Format::aac, "07 Track 7.m4a"},
      {3, "CON", 1, 1, Format::flac, "03 CON_.flac"},      {12, "a/b", 1, 1, Format::wav, "12 a-b.wav"},
      {1, "Mr. Blue", 1, 2, Format::mp3, "1-01 Mr. Blue.mp3"}, {4, "..", 1, 1, Format::aiff, "04 Unknown.aiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(track_file_name(c.number, c.title, c.disc, c.total, c.format), c.name);

  // The bytes stop after the width and height, 3 and 2 with the high byte first, so the size has
  // to come from the header alone.
  const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 0, 3, 0, 0, 0, 2};
  const auto cover = cover_image(png);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime, "image/png");
  EXPECT_EQ(cover->width, 3u);
  EXPECT_EQ(cover->height, 2u);
  EXPECT_EQ(cover_file_name(png), "cover.png");
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0};
  EXPECT_FALSE(cover_image(gif));
  // An unrecognised picture still gets a file name, with jpg as the fallback.
  EXPECT_EQ(cover_file_name(gif), "cover.jpg");
}

TEST(RipNames, TheLongestNameFitsOnDisk) {
  // Each of these characters takes four bytes in UTF-8, 400 in all, which is more than common file
  // systems allow in one name. The title must be cut with room left for the number, the extension
  // and ".part".
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\U0001F3B5";
  const std::string name = track_file_name(10, emoji, 10, 12, Format::flac) + ".part";
  // mkdtemp writes the chosen name over the X's, so it needs a string it can change.
  std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-names-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  std::ofstream(folder / name) << "x";
  EXPECT_TRUE(std::filesystem::exists(folder / name)) << name.size() << " bytes";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sonvella::ripper

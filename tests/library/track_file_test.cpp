// Track file reading: names of files and folders fill what the tags leave empty.
#include <gtest/gtest.h>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/tags/track_file.h"
#include "tests/library/test_support.h"

namespace sonvella {
namespace {

using test::TempDir;

// Placeholders are never opened, so their records come from the names alone.
TrackRecord from_names(const std::string& rel) {
  return read_track_file("/music", AudioFile{"/music/" + rel, 10, 20, true});
}

TEST(TrackFile, NamesFillWhatTagsLeaveEmpty) {
  struct Case {
    const char* rel;
    const char* title;
    const char* artist;
    const char* album_artist;
    const char* album;
    std::optional<std::int64_t> year, track, disc;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"Artist/Album (1999)/CD 2/01 Song.flac", "Song", "Artist", "Artist", "Album", 1999, 1, 2},
      {"Artist - Album/07. Song.mp3", "Song", "Artist", "Artist", "Album", none, 7, none},
      {"Various/Artist - Album/01 Song.mp3", "Song", "Various", "Various", "Artist - Album", none, 1, none},
      {"Artist/1999 - Album/01 Song.mp3", "Song", "Artist", "Artist", "Album", 1999, 1, none},
      {"Artist/Album/Artist - 03 - Song.mp3", "Song", "Artist", "Artist", "Album", none, 3, none},
      {"Artist/Album/Someone - Song.mp3", "Someone - Song", "Artist", "Artist", "Album", none, none, none},
      {"Band - Record - 05 Song.ogg", "Song", "Band", "Band", "Record", none, 5, none},
      {"1-03 Song.flac", "Song", "Unknown Artist", "Unknown Artist", "Unknown Album", none, 3, 1},
      {"Artist/Album [2003]/x.flac", "x", "Artist", "Artist", "Album", 2003, none, none},
      {"Disc 1/04 - Track.flac", "Track", "Unknown Artist", "Unknown Artist", "Unknown Album", none, 4, 1},
      {"Artist/CD 100/Song.flac", "Song", "Artist", "Artist", "CD 100", none, none, none},
      {"AC\\DC/Live/01 Song.flac", "Song", "AC\\DC", "AC\\DC", "Live", none, 1, none},
      {"Artist/Album/.flac", "Untitled", "Artist", "Artist", "Album", none, none, none},
  };
  for (const auto& c : cases) {
    const auto record = from_names(c.rel);
    EXPECT_EQ(record.title, c.title) << c.rel;
    EXPECT_EQ(record.artist, c.artist) << c.rel;
    EXPECT_EQ(record.album_artist, c.album_artist) << c.rel;
    EXPECT_EQ(record.album, c.album) << c.rel;
    EXPECT_EQ(record.year, c.year) << c.rel;
    EXPECT_EQ(record.track_no, c.track) << c.rel;
    EXPECT_EQ(record.disc_no, c.disc) << c.rel;
    EXPECT_EQ(record.rel, c.rel);
    EXPECT_FALSE(record.error.has_value()) << c.rel;
    EXPECT_EQ(record.duration, 0) << c.rel;
  }
}

TEST(TrackFile, TagsWinAndNamesStillCount) {
  TempDir dir;
  const auto music = dir.path() / "music";
  // A disc-number tag wins over the disc folder; a blank artist falls back to the album artist.
  test::copy_fixture("flac_date.flac", music / "Artist/Album [2003]/CD 2/01 Song.flac");
  auto record = read_track_file(music, {music / "Artist/Album [2003]/CD 2/01 Song.flac", 1, 1, false});
  EXPECT_EQ(record.title, "Song");
  EXPECT_EQ(record.artist, "X");
  EXPECT_EQ(record.album_artist, "X");
  EXPECT_EQ(record.album, "Album");
  EXPECT_EQ(record.year, 1999);
  EXPECT_EQ(record.disc_no, 2);
  EXPECT_EQ(record.track_no, 4294967296);
  EXPECT_TRUE(record.sonvella);
  EXPECT_EQ(record.suffix, "flac");

  test::copy_fixture("flac_tagged.flac", music / "Artist/Album/CD 2/02 Song.flac");
  record = read_track_file(music, {music / "Artist/Album/CD 2/02 Song.flac", 1, 1, false});
  EXPECT_EQ(record.disc_no, 2);  // the tag's "+2"
  EXPECT_EQ(record.title, "Vorbis Title");
  EXPECT_EQ(record.extra.composer, "A; B");
}

TEST(TrackFile, UnreadableFileStillGivesARecord) {
  TempDir dir;
  test::copy_fixture("text.mp3", dir.path() / "x.mp3");
  const auto record = read_track_file(dir.path(), {dir.path() / "x.mp3", 19, 5, false});
  ASSERT_TRUE(record.error.has_value());
  EXPECT_EQ(record.title, "x");
  EXPECT_EQ(record.album, "Unknown Album");
  EXPECT_FALSE(record.sonvella);
  EXPECT_EQ(record.size, 19u);
  EXPECT_EQ(record.mtime, 5);
}

TEST(TrackFile, ArtFromTagsOrACoverFileBeside) {
  TempDir dir;
  const auto album = dir.path() / "Album";
  test::copy_fixture("flac_tagged.flac", album / "CD1/01 a.flac");
  EXPECT_FALSE(read_track_file(dir.path(), {album / "CD1/01 a.flac", 1, 1, false}).has_art);
  test::write_file(album / "Folder.JPG");
  EXPECT_TRUE(read_track_file(dir.path(), {album / "CD1/01 a.flac", 1, 1, false}).has_art);
  // A placeholder's art comes from the cover beside it; a bonus folder doesn't look up.
  EXPECT_TRUE(read_track_file(dir.path(), {album / "CD1/02 b.flac", 1, 1, true}).has_art);
  EXPECT_FALSE(read_track_file(dir.path(), {album / "Bonus/03 c.flac", 1, 1, true}).has_art);
  test::write_file(album / "Bonus/cover.jpeg.bak");
  test::write_file(album / "Bonus/mycover.jpg");
  EXPECT_FALSE(read_track_file(dir.path(), {album / "Bonus/03 c.flac", 1, 1, true}).has_art);
}

TEST(TrackFile, RelativePathText) {
  EXPECT_EQ(relative_path_text("/music/", "/music//a/b.flac"), "a/b.flac");
  EXPECT_EQ(relative_path_text("/music", "/other/b.flac"), "/other/b.flac");
  EXPECT_EQ(relative_path_text("/music", "/music/\xFF.flac"), "\uFFFD.flac");
  EXPECT_EQ(relative_path_text("/music", "/music/a/./b.flac"), "a/./b.flac");
  EXPECT_EQ(relative_path_text("/music/", "/music/a/b.flac/"), "a/b.flac");
  EXPECT_EQ(relative_path_text("/music", "/musical/b.flac"), "/musical/b.flac");
  EXPECT_EQ(relative_path_text("/", "/a/b.flac"), "a/b.flac");
  EXPECT_EQ(relative_path_text("music", "music/b.flac"), "b.flac");
}

// A name copied from a Latin-1 disk is bytes that aren't UTF-8: its stored text keeps each such
// byte apart, so two names that differ in one keep two rows and the file opens again by its text.
TEST(TrackFile, StoredPathTextGivesBackTheBytes) {
  struct Case {
    std::string bytes;
    std::string stored;
  };
  const Case cases[] = {
      {"/music/caf\xC3\xA9.flac", "/music/caf\xC3\xA9.flac"},  // valid: its own text
      {"/music/caf\xE9.flac", "/music/caf\U0010FEE9.flac"},
      {"/music/caf\xE8.flac", "/music/caf\U0010FEE8.flac"},
      {"/music/\x80\xFF", "/music/\U0010FE80\U0010FEFF"},
      {"/music/\xC3(\xF0\x9F\x8E", "/music/\U0010FEC3(\U0010FEF0\U0010FE9F\U0010FE8E"},  // cut sequences
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_path_text(c.bytes), c.stored) << c.bytes;
    EXPECT_EQ(path_from_stored_text(c.stored), c.bytes) << c.bytes;
  }
  // A valid name holding those characters as they are, in a way no invalid name is stored, is its
  // own path.
  const std::string name = "/music/\U0010FEC3\U0010FEA9.flac";
  EXPECT_EQ(stored_path_text(name), name);
  EXPECT_EQ(path_from_stored_text(name), name);
  const auto record = read_track_file("/music", AudioFile{"/music/caf\xE9.flac", 10, 20, true});
  EXPECT_EQ(record.path, "/music/caf\U0010FEE9.flac");
  EXPECT_EQ(record.title, "caf\uFFFD");  // what is shown stays as it was
}

}  // namespace
}  // namespace sonvella

// Files of downloads and of the offline index: reserved and published without replacing
// anything, and the index written whole in its exact form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/shell/download_names.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DownloadFile, SameNamedDownloadsAndAUsersFileAllSurvive) {
  const fs::path folder = fs::temp_directory_path() / ("sonvella-dl-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto first = DownloadFile::create(folder, "song.flac");
  auto second = DownloadFile::create(folder, "song.flac");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->temporary(), folder / "song.flac.download");
  EXPECT_EQ(second->temporary(), folder / "song (2).flac.download");
  ASSERT_TRUE(first->write("first"));
  ASSERT_TRUE(second->write("second"));
  std::ofstream(folder / "song.flac") << "mine";  // the user's file appears meanwhile
  auto first_path = first->publish();
  auto second_path = second->publish();
  ASSERT_TRUE(first_path && second_path);
  EXPECT_EQ(read_text(folder / "song.flac"), "mine");
  EXPECT_EQ(read_text(*first_path), "first");
  EXPECT_EQ(read_text(*second_path), "second");
  EXPECT_NE(*first_path, *second_path);
  {
    auto dropped = DownloadFile::create(folder, "gone.flac");
    ASSERT_TRUE(dropped);
  }
  EXPECT_FALSE(fs::exists(folder / "gone.flac.download"));
  fs::remove_all(folder);
}

TEST(OfflineIndexText, IsIndentedJsonWithoutATrailingNewline) {
  EXPECT_EQ(offline_albums_text({}), "[]");
  OfflineAlbum album{.album_id = "a1", .title = "\u00c9t\u00e9", .artist = "B\"", .skipped = 1, .bytes = 2, .saved_at = 3};
  EXPECT_EQ(offline_albums_text({album}),
            "[\n  {\n    \"albumId\": \"a1\",\n    \"title\": \"\u00c9t\u00e9\",\n    \"artist\": \"B\\\"\",\n"
            "    \"tracks\": {},\n    \"skipped\": 1,\n    \"bytes\": 2,\n    \"savedAt\": 3,\n    \"folder\": null,\n"
            "    \"cover\": false\n  }\n]");
}

// What a damaged index still holds whole and sound is read, so the next change can't forget it.
TEST(OfflineIndexText, ADamagedIndexKeepsItsSoundEntries) {
  const std::string sound = offline_albums_text({OfflineAlbum{.album_id = "a1", .title = "A", .artist = "B"}});
  const std::string entry = sound.substr(1, sound.size() - 2);  // the one object, without the brackets
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  for (const auto& c : std::vector<Case>{
           {"[" + entry + ", {\"albumId\": 7}]", {"a1"}},                      // an entry that doesn't read
           {"[" + entry + ", {\"albumId\": \"a2\", \"ti", {"a1"}},            // cut short
       }) {
    const auto albums = offline_albums_from_text(c.text);
    ASSERT_TRUE(albums) << c.text;
    std::vector<std::string> ids;
    for (const auto& album : *albums) ids.push_back(album.album_id);
    EXPECT_EQ(ids, c.ids) << c.text;
    EXPECT_FALSE(offline_index_reads(c.text)) << "kept aside before the next change: " << c.text;
  }
  EXPECT_FALSE(offline_albums_from_text("not an index"));
  EXPECT_FALSE(offline_albums_from_text("[" + entry + ", {\"albumId\": \"a2\", \"albumId\": \"a3\"}]"))
      << "a key given twice leaves the whole index in doubt";
}

}  // namespace
}  // namespace sonvella

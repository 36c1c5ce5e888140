// The names an offline copy and a download get, and the readers of the service's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/desktop/offline/album_detail.h"
#include "apps/desktop/offline/downloads.h"
#include "apps/desktop/offline/offline_names.h"
#include "apps/desktop/shell/download_names.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

// The reader looks at the parameters, not their order: an extended name that decodes wins even
// when it comes first or is empty, a broken escape such as %ZZ gives way to the plain name, and of
// two plain names the last counts.
TEST(DownloadName, ContentDispositionPrefersAUsableExtendedName) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"attachment; filename=a.flac; filename*=UTF-8''%C3%A9t%C3%A9.flac", "\u00e9t\u00e9.flac"},
      {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.flac; filename=a.flac", "\u00e9t\u00e9.flac"},
      {"attachment; filename*=UTF-8''; filename=a.flac", ""},
      {"attachment; filename*=UTF-8''%ZZ; filename=\"x:y?.mp3\"", "x:y?.mp3"},
      {"attachment; filename=a; filename=b", "b"},
      {"attachment", std::nullopt},
      {"attachment; filename=\xc3\xa9.flac", std::nullopt},  // not visible ASCII: the fallback
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(content_disposition_name(value), expected) << value;
  // The reader hands names back uncleaned, so a caller must pass them through safe_file_name
  // before using them on the disk.
  EXPECT_EQ(safe_file_name(*content_disposition_name("attachment; filename=x:y?.mp3")), "x-y-.mp3");
  // Cleaning has to follow decoding: %2F becomes a slash only then. The decoded ../../x loses its
  // leading dots and both slashes turn into dashes, which leaves one name instead of a path out of
  // the folder.
  EXPECT_EQ(safe_file_name(*content_disposition_name("attachment; filename*=UTF-8''..%2F..%2Fx")), "-..-x");
  // The last path segment serves as the name, with the query cut off.
  EXPECT_EQ(fallback_download_name("/api/download/123?format=flac"), "123");
  EXPECT_EQ(safe_file_name(fallback_download_name("/api/download/")), "Sonvella download");
}

// Two limits apply, one in bytes and one in characters. The 200 letters here take 400 bytes, so
// the byte limit is the one that cuts.
TEST(DownloadName, LongNamesFitTheFileSystemWithTheirLongestSuffix) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  const std::string name = safe_file_name(wide);
  // The suffix is 14 bytes long, so the name may take at most 241 of the 255 bytes a file name can
  // have.
  EXPECT_LE(name.size() + std::string(" (99).download").size(), 255u);
  EXPECT_EQ(name.size() % 2, 0u);  // whole characters
  // At 183 bytes this name is within the byte limit, so only the cap of 180 characters can shorten
  // it.
  EXPECT_EQ(safe_file_name(std::string(180, 'a') + "bbb"), std::string(180, 'a'));  // ASCII: the character cap
}

// A track may come as an object or as an array whose values go by position: id, suffix,
// canDownload, size, then the rest, which may be left out. In an object, a missing canDownload
// reads as false and a missing size as 0.
TEST(TrackItemReader, ReadsObjectsAndArraysStrictly) {
  auto detail = read_album_detail(R"({"album":{"id":"a1","name":"N"},"tracks":[
      {"id":"t1","suffix":"flac"},
      {"id":"t2","suffix":"mp3","canDownload":true,"size":5,"title":"T","trackNo":null,"discNo":2,"duration":9},
      ["t3","m4a",true,7]]})");
  ASSERT_TRUE(detail) << detail.error();
  ASSERT_EQ(detail->tracks.size(), 3u);
  EXPECT_FALSE(detail->tracks[0].can_download);
  EXPECT_EQ(detail->tracks[0].size, 0u);
  EXPECT_EQ(detail->tracks[1].disc_no, 2);
  EXPECT_FALSE(detail->tracks[1].track_no);
  EXPECT_EQ(detail->tracks[2].size, 7u);

  // Optional isn't the same as nullable: size may be absent but not null, while trackNo takes null
  // but no fraction. The second text need only occur somewhere in the error.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"album":{"id":"a"},"tracks":[{"id":"t"}]})", "missing field `suffix`"},
      {R"({"album":{"id":"a"},"tracks":[{"id":"t","suffix":"x","title":"a","title":"b"}]})", "duplicate field `title`"},
      {R"({"album":{"id":"a"},"tracks":[{"id":"t","suffix":"x","size":null}]})", "size"},
      {R"({"album":{"id":"a"},"tracks":[{"id":"t","suffix":"x","trackNo":2.5}]})", "trackNo"},
      {R"({"album":{"id":"a"},"tracks":[["t"]]})", "struct TrackItem with 7 elements"},
  };
  for (const auto& [body, reason] : refusals) {
    auto refused = read_album_detail(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_NE(refused.error().find(reason), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(" at line "), std::string::npos) << refused.error();
  }
}

TEST(OfflineNames, TrackNamesAndExtensions) {
  EXPECT_EQ(track_extension("FLAC"), "flac");
  EXPECT_EQ(track_extension(".mp3"), "mp3");
  // Extensions are cut to five characters.
  EXPECT_EQ(track_extension("webm12"), "webm1");
  TrackItem track{.id = "t", .suffix = "flac", .title = "Intro", .track_no = 3};
  EXPECT_EQ(offline_track_name(track, false, "flac"), "03 Intro.flac");
  track.disc_no = 2;
  EXPECT_EQ(offline_track_name(track, true, "flac"), "2-03 Intro.flac");
  // Disc 0 is named like disc 1.
  track.disc_no = 0;
  EXPECT_EQ(offline_track_name(track, true, "flac"), "1-03 Intro.flac");
  EXPECT_EQ(offline_track_name({.id = "t", .suffix = "flac", .title = " "}, false, "flac"), "00 Track 0.flac");
  EXPECT_EQ(offline_track_name({.id = "t", .suffix = "flac", .title = "...", .track_no = 3}, false, "flac"), "03 Unknown.flac");
}

TEST(OfflineNames, FoldersAndPathsAvoidOtherFiles) {
  const fs::path target = fs::temp_directory_path() / ("sonvella-names-" + std::to_string(::getpid()));
  fs::create_directories(target / "A - B");
  std::ofstream(target / "A - B" / "cover.jpg") << "x";
  const AlbumSummary album{.id = "a", .name = "B", .artist = "A"};
  // A folder holding only a cover counts as free; the unknown song added next makes it someone
  // else's.
  EXPECT_EQ(choose_album_folder(target, album, std::nullopt, {}), target / "A - B");
  std::ofstream(target / "A - B" / "x.mp3") << "x";
  EXPECT_EQ(choose_album_folder(target, album, std::nullopt, {}), target / "A - B (2)");
  // A name whose listing fails (here a file stands there) is taken, not written into.
  std::ofstream(target / "C - D") << "a file";
  EXPECT_EQ(choose_album_folder(target, {.id = "c", .name = "D", .artist = "C"}, std::nullopt, {}), target / "C - D (2)");
  EXPECT_EQ(choose_album_folder(target, {.id = "a", .name = "", .artist = "  "}, std::nullopt, {}),
            target / "Unknown Artist - Unknown Album");
  EXPECT_EQ(choose_album_folder(target, {.id = "a", .name = "Live", .artist = "AC/DC"}, std::nullopt, {}),
            target / "AC-DC - Live");

  const fs::path folder = target / "A - B";
  const TrackItem intro{.id = "t1", .suffix = "flac", .title = "Intro", .track_no = 1};
  std::ofstream(folder / "01 Intro.flac") << "someone else's";
  EXPECT_EQ(choose_track_path(folder, intro, false, "flac", std::nullopt, {}, {}), folder / "01 Intro (2).flac");
  // The last argument holds names already given out, which count as taken though no such file
  // exists yet.
  EXPECT_EQ(choose_track_path(folder, intro, false, "flac", std::nullopt, {}, {"01 Intro (2).flac"}),
            folder / "01 Intro (3).flac");
  OfflineAlbum earlier{.album_id = "a", .tracks = {{"t1", (folder / "01 Intro.flac").string()}}, .folder = folder.string()};
  // The earlier copy records this path for t1, so the existing file is the track's own and keeps
  // its name.
  EXPECT_EQ(choose_track_path(folder, intro, false, "flac", earlier, known_paths_of(earlier), {}), folder / "01 Intro.flac");

  // Files that a save cut short published (no earlier copy recorded them) are the album's own:
  // its folder and names are used again instead of a new folder and a second download.
  KnownPaths published;
  // Both songs now in the folder are claimed here, so the call that gave "A - B (2)" above gives
  // the folder itself.
  published.published = [&](const fs::path& path) { return path == folder / "x.mp3" || path == folder / "01 Intro.flac"; };
  EXPECT_EQ(choose_album_folder(target, album, std::nullopt, published), target / "A - B");
  EXPECT_EQ(choose_track_path(folder, intro, false, "flac", std::nullopt, published, {}), folder / "01 Intro.flac");
  fs::remove_all(target);
}

}  // namespace
}  // namespace sonvella

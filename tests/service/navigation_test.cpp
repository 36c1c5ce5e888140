/*
 * Checks how the desktop app routes links and names downloads. The navigation test runs URLs
 * through the filter and then the external-link call, with an opener that records URLs instead of
 * launching anything, so a result is both the returned verdict and what was recorded. The download
 * tests check name cleaning on plain strings, and numbering against real files in a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/navigation.h"
#include "apps/desktop/shell/download_names.h"

namespace sonvella {
namespace {

struct RecordingOpener final : platform::Opener {
  std::vector<std::string> opened;
  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  bool reveal(const std::filesystem::path&) override { return false; }
};

TEST(Navigation, FilterKeepsTheAppAndEmbedsAndSendsTheRestOut) {
  ::setenv("SONVELLA_SERVER", "http://192.0.2.10:8080/", 1);
  RecordingOpener opener;
  // The app hands URLs to this same opener, which the checks below read; declared first, it
  // outlives the app.
  App app(AppFolders{}, platform::make_scripted_dialogs(""), opener, 1);
  constexpr std::string_view page_host = "0123456789abcdef0123456789abcdef.sonvella.localhost";
  // Both flags false means the URL is dropped: neither loaded in the window nor handed to the
  // system.
  struct Case {
    const char* url;
    bool allowed;
    bool opened;
  };
  // The service's embeds match on port and exact path: with port 8080, /embed/video?x=1 stays
  // inside, but a trailing slash or port 9090 sends the URL out.
  const Case cases[] = {
      {"http://0123456789abcdef0123456789abcdef.sonvella.localhost:47811/albums/2", true, false},
      {"http://sonvella.localhost:47811/albums/2", false, true},  // someone else's name
      {"about:blank", true, false},
      {"https://bandcamp.com/EmbeddedPlayer/album=1", true, false},
      {"https://bandcamp.com/EmbeddedPlayer/", true, false},
      {"https://bandcamp.com/album/x", false, true},
      {"https://www.youtube-nocookie.com/embed/x", true, false},
      {"https://a.www.youtube-nocookie.com/embed/x", true, false},
      {"https://evilwww.youtube-nocookie.com/", false, true},
      {"https://imasdk.googleapis.com/js", true, false},
      {"https://x.imasdk.googleapis.com/js", false, true},
      {"https://ad.doubleclick.net/x", true, false},
      {"http://www.youtube-nocookie.com/embed/x", false, true},  // only https is an embed
      {"http://192.0.2.10:8080/embed/video?x=1", true, false},
      {"http://192.0.2.10:8080/embed/video/", false, true},
      {"http://192.0.2.10:9090/embed/video", false, true},
      {"mailto:someone@example.com", false, true},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"tel:123", false, false},
  };
  for (const auto& c : cases) {
    // Without this, a URL recorded for an earlier case would count as opened for this one.
    opener.opened.clear();
    EXPECT_EQ(filter_navigation(app, page_host, c.url), c.allowed) << c.url;
    EXPECT_EQ(!opener.opened.empty(), c.opened) << c.url;
  }
  opener.opened.clear();
  open_external_link(app, page_host, "http://0123456789abcdef0123456789abcdef.sonvella.localhost/x");
  open_external_link(app, page_host, "https://example.com/");
  open_external_link(app, page_host, "javascript:alert(1)");
  // The page's own host and the javascript: URL leave no record, so just the middle call shows.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
  ::unsetenv("SONVELLA_SERVER");
}

TEST(DownloadNames, SafeNames) {
  // Cleaning works on characters, not bytes: the two-byte é survives, while the two-byte control
  // character U+0085 becomes one dash. The 180 limit cuts the end, extension included.
  const std::pair<std::string, std::string> cases[] = {
      {"a:b*c?.txt", "a-b-c-.txt"},
      {".hidden", "hidden"},
      {"  . . ", "Sonvella download"},
      {"", "Sonvella download"},
      {"tab\there", "tab-here"},
      {"caf\xc3\xa9 \xc2\x85x.mp3", "caf\xc3\xa9 -x.mp3"},
      {std::string(200, 'a') + ".zip", std::string(180, 'a')},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(safe_file_name(input), expected) << input;
}

TEST(DownloadNames, UniquePathsNumberTheStem) {
  const auto folder = std::filesystem::temp_directory_path() / ("sonvella-dl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const auto path = unique_file_path(folder, "Album.zip");
    // The file must exist before the next round, since a name counts as taken by what is on disk.
    std::ofstream(path).put('x');
    names.push_back(path.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Album.zip", "Album (2).zip", "Album (3).zip"}));
  std::ofstream(folder / ".profile").put('x');
  // A leading dot starts the stem, not an extension, so the number goes at the end.
  EXPECT_EQ(unique_file_path(folder, ".profile").filename(), ".profile (2)");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sonvella

// Rescan scheduling: which changes matter, the debouncer, and the recursive inotify watcher.
#include <condition_variable>
#include <deque>
#include <functional>

#include "apps/desktop/library/scan/watch.h"
#include "tests/library/test_support.h"

namespace sonvella {
namespace {

using test::TempDir;
using test::write_file;

TEST(FolderChange, OnlyPathsThatAreNotHiddenBelowAMusicFolderCount) {
  const std::vector<std::string> folders = {"/music", "/music2/"};
  struct Case {
    std::vector<std::filesystem::path> paths;
    bool matters;
  };
  const Case cases[] = {
      {{"/music/a.flac"}, true},
      {{"/music/.sonvella/versions/a.flac"}, false},
      {{"/music/Album/.a.sonvella-tmp.flac"}, false},
      {{"/music/.a.sonvella-tmp.flac", "/music/Album/b.flac"}, true},
      {{"/music2/.x/a.flac"}, false},        // below /music2, not /music
      {{"/musical/.x/a.flac"}, true},        // below no folder at all
      {{"/elsewhere/.hidden"}, true},
      {{"/music"}, true},
      {{"/music//.hidden"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_change_matters(folders, c.paths), c.matters) << c.paths[0];
  EXPECT_TRUE(folder_change_matters({}, {"/music/.hidden"}));  // no folders: any change asks for a scan
}

// Answers the debouncer's waits from a script and records the limits it asked with.
class ScriptedChanges final : public ChangeSource {
 public:
  explicit ScriptedChanges(std::deque<ChangeWait> script) : script_(std::move(script)) {}
  ChangeWait wait(std::optional<std::chrono::milliseconds> limit) override {
    limits.push_back(limit);
    if (script_.empty()) return ChangeWait::closed;
    const auto next = script_.front();
    script_.pop_front();
    return next;
  }
  std::vector<std::optional<std::chrono::milliseconds>> limits;

 private:
  std::deque<ChangeWait> script_;
};

TEST(Debouncer, ABurstGivesOneScanAfterTheQuietPeriod) {
  std::deque<ChangeWait> script(1000, ChangeWait::signal);
  script.push_back(ChangeWait::quiet);   // the burst ends
  script.push_back(ChangeWait::signal);  // a later change
  script.push_back(ChangeWait::quiet);
  ScriptedChanges changes(script);
  int scans = 0;
  watch_debouncer(changes, [&] { ++scans; });
  EXPECT_EQ(scans, 2);
  EXPECT_FALSE(changes.limits.front().has_value());  // the first wait has no limit
  EXPECT_EQ(changes.limits[1], watch_quiet_period);
}

TEST(Debouncer, ClosingEndsItAfterTheLastScan) {
  ChangeChannel channel;
  for (int i = 0; i < 5; ++i) channel.send();
  channel.close();
  int scans = 0;
  watch_debouncer(channel, [&] { ++scans; }, std::chrono::hours(1));  // never waits: signals are queued
  EXPECT_EQ(scans, 1);
}

class Recorder {
 public:
  void add(const platform::FolderWatcher::Report& report) {
    std::lock_guard lock(mutex_);
    for (const auto& path : report.paths) paths_.push_back(path);
    ++reports_;
    changed_.notify_all();
  }
  bool saw(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return std::find(paths_.begin(), paths_.end(), path) != paths_.end(); });
  }
  int reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::filesystem::path> paths_;
  int reports_ = 0;
};

TEST(FolderWatcher, WatchesRecursivelyAndFollowsNewSubfolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "music/Old/Deep");
  Recorder recorder;
  auto watcher = platform::FolderWatcher::create([&](const auto& report) { recorder.add(report); });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(dir / "music"));
  EXPECT_FALSE((*watcher)->watch(dir / "not-there"));

  write_file(dir / "music/Old/Deep/a.flac");
  EXPECT_TRUE(recorder.saw(dir / "music/Old/Deep/a.flac"));
  std::filesystem::create_directories(dir / "music/New");
  EXPECT_TRUE(recorder.saw(dir / "music/New"));
  write_file(dir / "music/New/b.flac");
  EXPECT_TRUE(recorder.saw(dir / "music/New/b.flac"));
}

// A music folder that is missing at the start or comes back as another folder (unplugged and
// plugged in again, made again) is watched once it is there, and reported as changed so that it is
// scanned; what is added to it afterwards is reported as usual.
TEST(FolderWatcher, FollowsAMusicFolderThatComesBack) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> away;  // with the folder watched
    std::function<void(const fs::path& dir)> back;
  };
  const auto make_album = [](const fs::path& folder) { fs::create_directories(folder / "Album"); };
  const Case cases[] = {
      {"missing at the start", nullptr, [&](const fs::path& dir) { make_album(dir / "music"); }},
      {"removed and made again", [](const fs::path& dir) { fs::remove_all(dir / "music"); },
       [&](const fs::path& dir) { make_album(dir / "music"); }},
      // The first folder lives on elsewhere, still watched: another one now has its name.
      {"moved away and another moved in", [](const fs::path& dir) { fs::rename(dir / "music", dir / "old"); },
       [&](const fs::path& dir) {
         make_album(dir / "other");
         fs::rename(dir / "other", dir / "music");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.away) make_album(dir / "music");
    Recorder recorder;
    auto watcher = platform::FolderWatcher::create([&](const auto& report) { recorder.add(report); });
    ASSERT_TRUE(watcher);
    EXPECT_EQ((*watcher)->watch(dir / "music"), c.away != nullptr);
    if (c.away) {
      write_file(dir / "music/Album/before.flac");
      ASSERT_TRUE(recorder.saw(dir / "music/Album/before.flac"));
      c.away(dir.path());
      ASSERT_TRUE(recorder.saw(dir / "music"));  // it went: reported before it is forgotten
    }
    recorder.forget();
    c.back(dir.path());
    EXPECT_TRUE(recorder.saw(dir / "music"));
    write_file(dir / "music/Album/after.flac");
    EXPECT_TRUE(recorder.saw(dir / "music/Album/after.flac"));
  }
}

// A burst of 1,000 changes through the real watcher, handler and channel asks for one scan.
TEST(FolderWatcher, ABurstOfChangesGivesOneScan) {
  TempDir dir;
  std::filesystem::create_directories(dir / "music");
  Recorder recorder;
  ChangeChannel channel;
  const std::vector<std::string> folders = {(dir / "music").string()};
  auto watcher = platform::FolderWatcher::create([&](const auto& report) {
    if (folder_change_matters(folders, report.paths)) channel.send();
    recorder.add(report);
  });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(dir / "music"));
  for (int i = 0; i < 1000; ++i) write_file(dir / "music" / ("f" + std::to_string(i) + ".flac"));
  write_file(dir / "music/last.flac");
  ASSERT_TRUE(recorder.saw(dir / "music/last.flac"));
  watcher->reset();  // its handler is done: the burst is all in the channel
  channel.close();
  int scans = 0;
  watch_debouncer(channel, [&] { ++scans; }, std::chrono::hours(1));
  EXPECT_EQ(scans, 1);
  EXPECT_GE(recorder.reports(), 1);
}

}  // namespace
}  // namespace sonvella

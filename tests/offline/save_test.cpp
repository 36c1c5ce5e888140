// Offline saves against the fake service: each track counts only once it is whole under its final
// name, in album order; a failed track leaves nothing behind; a name taken meanwhile is never
// replaced; a save told to stop leaves whole files only.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/offline/offline_save.h"
#include "apps/desktop/service/account.h"
#include "common/version.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "tests/fakes/fake_process.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t track_size = 1536 * 1024;  // past the piece a save hands to the disk early
constexpr int track_count = 5;

class NoOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const fs::path&) override { return false; }
};

struct FakeService : test::FakeProcess {
  FakeService() : FakeProcess("kestle.mjs") {}
  nlohmann::json post(const std::string& path, const nlohmann::json& body) {
    auto answer = control().Post(path, {{"X-Sonvella-App-Version", std::string(app_version)}}, body.dump(),
                                 "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << path;
    return answer ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json get(const std::string& path) {
    auto answer = control().Get(path);
    EXPECT_TRUE(answer && answer->status == 200) << path;
    return answer ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes the fake gives for a track it has no file for.
std::string track_bytes(const std::string& id) {
  std::string bytes(track_size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + id.size()) % 251);
  return bytes;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_digest(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string track_id(int n) { return "t" + std::to_string(n); }
std::string file_name(int n) { return "0" + std::to_string(n) + " Song " + std::to_string(n) + ".flac"; }

// What one "offline" event said.
struct Seen {
  std::uint64_t done = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> saved;
  std::optional<std::string> current;
};

class OfflineSave : public ::testing::Test {
 protected:
  OfflineSave() {
    std::string pattern = (fs::temp_directory_path() / "sonvella-offline-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    music_ = root_ / "music";
    post_catalog(false);
    const auto signed_in = service_.post("/api/auth/device",
        {{"appVersion", std::string(app_version)}, {"deviceName", "test"}, {"login", "ada"},
         {"password", "correct horse"}, {"platform", "linux"}});
    session_ = Session{service_.base(), signed_in.value("token", ""), "ada@example.com", "ada", true};

    const fs::path data = root_ / "data";
    fs::create_directories(music_);
    app_ = std::make_unique<App>(AppFolders{data, data, data}, platform::make_scripted_dialogs("[]"), opener_, 1);
    auto library = open_library_state(data, 0);
    EXPECT_TRUE(library.has_value());
    if (!library) return;
    library_ = *library;
    app_->manage(library_);
    {
      auto hold = library_->conn.lock();
      auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
      insert->bind(1, music_.string());
      (void)insert->run();
    }
    (void)write_prefs(*app_, music_.string());
    subscription_ = app_->events().subscribe([this](const Event& event) {
      if (event.name != "offline") return;
      std::lock_guard lock(mutex_);
      Seen seen{event.payload.at("done").get<std::uint64_t>(), event.payload.at("bytes").get<std::uint64_t>(),
                event.payload.at("saved").get<std::vector<std::string>>(), std::nullopt};
      if (event.payload.at("current").is_string()) seen.current = event.payload.at("current").get<std::string>();
      on_event_(seen);
      seen_.push_back(std::move(seen));
      listings_.push_back(folder_listing());
    });
  }

  ~OfflineSave() override {
    app_->events().unsubscribe(subscription_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void post_catalog(bool has_art) {
    nlohmann::json tracks = nlohmann::json::array();
    for (int n = 1; n <= track_count; ++n)
      tracks.push_back({{"id", track_id(n)}, {"title", "Song " + std::to_string(n)}, {"suffix", "flac"},
                        {"size", track_size}, {"trackNo", n}, {"canDownload", true}});
    service_.post("/__control/catalog",
                  {{"albums", {{{"id", "alb5"}, {"name", "Five"}, {"artist", "Hand"}, {"hasArt", has_art},
                                {"tracks", tracks}}}}});
  }

  std::expected<OfflineAlbum, std::string> save() { return offline_save_worker(*app_, offline_, session_, "alb5"); }

  // The album folder's files with their sizes, as the events saw them.
  std::map<std::string, std::uintmax_t> folder_listing() const {
    std::map<std::string, std::uintmax_t> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(album_folder(), error))
      files[entry.path().filename().string()] = entry.file_size(error);
    return files;
  }
  fs::path album_folder() const { return music_ / "Hand - Five"; }

  // Every event's tracks counted as saved were whole under the names the save records for them,
  // the count never went back, and a track once counted stayed counted, in album order.
  void expect_counted_only_when_whole(const OfflineAlbum& album) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> before;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      const Seen& seen = seen_[i];
      EXPECT_GE(seen.done, done) << "event " << i;
      done = seen.done;
      ASSERT_GE(seen.saved.size(), before.size()) << "event " << i;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), seen.saved.begin())) << "event " << i;
      before = seen.saved;
      for (const auto& id : seen.saved) {
        ASSERT_TRUE(album.tracks.contains(id)) << id;
        const auto name = fs::path(album.tracks.at(id)).filename().string();
        const auto found = listings_[i].find(name);
        EXPECT_TRUE(found != listings_[i].end() && found->second == track_size) << id << " at event " << i;
        EXPECT_FALSE(listings_[i].contains(name + ".part")) << id << " at event " << i;
      }
    }
  }

  // The tracks' downloads the fake was asked for, in order.
  std::vector<std::string> downloads_asked() {
    std::vector<std::string> paths;
    for (const auto& entry : service_.get("/__control/log"))
      if (entry.value("path", "").starts_with("/api/download/")) paths.push_back(entry.value("path", ""));
    return paths;
  }

  // Each (path, sha256) of a table, by path.
  std::map<std::string, std::string> hashes_in(const std::string& query) {
    std::map<std::string, std::string> found;
    auto hold = library_->conn.lock();
    auto rows = hold->prepare(query);
    while (rows->step().value_or(false)) found[rows->text(0)] = rows->text(1);
    return found;
  }

  std::vector<std::string> part_files() const {
    std::vector<std::string> parts;
    for (const auto& [name, size] : folder_listing())
      if (name.ends_with(".part")) parts.push_back(name);
    return parts;
  }

  FakeService service_;
  fs::path root_;
  fs::path music_;
  NoOpener opener_;
  std::unique_ptr<App> app_;
  std::shared_ptr<Library> library_;
  Session session_;
  Offline offline_;
  std::mutex mutex_;
  std::function<void(const Seen&)> on_event_ = [](const Seen&) {};
  std::vector<Seen> seen_;
  std::vector<std::map<std::string, std::uintmax_t>> listings_;
  EventBus::SubscriptionId subscription_ = 0;
};

// A save with songs missing is no copy of the album: it fails saying how many, and the songs that
// came stay on the disk, linked, for the next save to find.
TEST_F(OfflineSave, FailedTracksEndTheSaveWithTheirCountAndTheOthersCountInOrderOnceWholeUnderTheirNames) {
  service_.post("/__control/faults", {{"path", "/api/download/t2"}, {"actions", {{{"status", 500}, {"body", "{}"}}}}});
  service_.post("/__control/faults", {{"path", "/api/download/t4"}, {"actions", {{{"truncate", true}}}}});
  const auto album = save();
  ASSERT_FALSE(album.has_value());
  EXPECT_TRUE(album.error().starts_with("2 songs of Five couldn't be downloaded: ")) << album.error();
  EXPECT_TRUE(album.error().ends_with(". Download the album again to get them.")) << album.error();
  ASSERT_EQ(seen_.back().saved, (std::vector<std::string>{"t1", "t3", "t5"}));
  OfflineAlbum came;
  for (int n : {1, 3, 5}) {
    came.tracks[track_id(n)] = (album_folder() / file_name(n)).string();
    EXPECT_TRUE(read_file(album_folder() / file_name(n)) == track_bytes(track_id(n))) << n;
  }
  for (int n : {2, 4}) EXPECT_FALSE(fs::exists(album_folder() / file_name(n))) << n;
  expect_counted_only_when_whole(came);
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  // Each saved file's hash, taken as its pieces arrived, is the hash of its bytes.
  std::map<std::string, std::string> expected;
  for (int n : {1, 3, 5}) expected[(album_folder() / file_name(n)).string()] = sha256_hex(track_bytes(track_id(n)));
  EXPECT_EQ(hashes_in("SELECT path, sha256 FROM hashes"), expected);
  auto hold = library_->conn.lock();
  auto links = hold->prepare("SELECT server_track_id FROM links WHERE how = 'download' ORDER BY server_track_id");
  std::vector<std::string> linked;
  while (links->step().value_or(false)) linked.push_back(links->text(0));
  EXPECT_EQ(linked, (std::vector<std::string>{"t1", "t3", "t5"}));
}

TEST_F(OfflineSave, EachFailureThatEndsAWholeSaveSaysWhy) {
  const nlohmann::json drop = {{"drop", true}};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the whole text, or its start when it ends with "…"
  };
  const std::string album_path = "/api/library/albums/alb5";
  const Case cases[] = {
      {"the album answered 401",
       [&] { service_.post("/__control/faults", {{"path", album_path}, {"actions", {{{"status", 401}}}}}); },
       "Signed out. Sign in again."},
      {"the service can't be reached",
       [&] { service_.post("/__control/faults", {{"path", album_path}, {"actions", {drop, drop, drop}}}); },
       "Could not reach Sonvella. …"},
      {"the album answered another status",
       [&] { service_.post("/__control/faults", {{"path", album_path}, {"actions", {{{"status", 204}}}}}); },
       "Sonvella said no (204)"},
      {"the album answer isn't readable",
       [&] {
         service_.post("/__control/faults",
                       {{"path", album_path}, {"actions", {{{"status", 200}, {"body", "{\"album\": {}, \"album\": 1}"}}}}});
       },
       "…"},
      {"the chosen folder isn't there",
       [&] { ASSERT_TRUE(write_prefs(*app_, (root_ / "card" / "Music").string())); },
       (root_ / "card" / "Music").string() + " isn't connected. Pick another folder for downloads in Settings."},
      {"the album's folder can't be made",
       [&] {
         fs::create_directories(music_);
         fs::create_symlink(root_ / "nowhere", album_folder());
       },
       "Couldn't make " + album_folder().string() + ": …"},
      {"a track answered 401",
       [&] { service_.post("/__control/faults", {{"path", "/api/download/t2"}, {"actions", {{{"status", 401}}}}}); },
       "Signed out. Sign in again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.post("/__control/reset", nlohmann::json::object());
    fs::remove_all(music_);
    fs::create_directories(music_);
    ASSERT_TRUE(write_prefs(*app_, music_.string()));
    c.arrange();
    const auto album = save();
    ASSERT_FALSE(album.has_value());
    const std::string ellipsis = "…";
    if (c.expected.ends_with(ellipsis)) {
      const auto start = c.expected.substr(0, c.expected.size() - ellipsis.size());
      EXPECT_TRUE(album.error().starts_with(start) && album.error().size() > start.size()) << album.error();
    } else {
      EXPECT_EQ(album.error(), c.expected);
    }
    EXPECT_EQ(part_files(), std::vector<std::string>{});
  }
}

TEST_F(OfflineSave, ASaveAgainAsksOnlyForTheTracksItLacks) {
  ASSERT_TRUE(save().has_value());
  for (int n : {2, 4}) fs::remove(album_folder() / file_name(n));
  service_.post("/__control/reset", nlohmann::json::object());
  const auto again = save();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(downloads_asked(), (std::vector<std::string>{"/api/download/t2", "/api/download/t4"}));
  for (int n = 1; n <= track_count; ++n)
    EXPECT_TRUE(read_file(album_folder() / file_name(n)) == track_bytes(track_id(n))) << n;
}

TEST_F(OfflineSave, AFileThatTakesATracksNameMeanwhileStaysAndTheTrackTakesAFreeName) {
  const fs::path taken = album_folder() / file_name(2);
  on_event_ = [&](const Seen& seen) {
    if (seen.current == "t2" && !fs::exists(taken)) std::ofstream(taken) << "mine";
  };
  const auto album = save();
  ASSERT_TRUE(album.has_value()) << album.error();
  EXPECT_EQ(read_file(taken), "mine");
  const fs::path moved = album->tracks.at("t2");
  EXPECT_NE(moved, taken);
  EXPECT_EQ(moved.parent_path(), album_folder());
  std::set<std::string> paths;
  for (int n = 1; n <= track_count; ++n) {
    const fs::path path = album->tracks.at(track_id(n));
    paths.insert(path.string());
    EXPECT_TRUE(read_file(path) == track_bytes(track_id(n))) << n;
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(track_count)) << "two tracks took one name";
  expect_counted_only_when_whole(*album);
  EXPECT_EQ(part_files(), std::vector<std::string>{});
}

TEST_F(OfflineSave, ASaveToldToStopLeavesWholeFilesOnlyAndNoPartFile) {
  // Slow bodies, so that the stop comes while a track downloads and the one before it is finished.
  service_.post("/__control/downloads", {{"chunkDelayMs", 2}});
  on_event_ = [&](const Seen& seen) {
    if (seen.done >= 2) offline_.stopping = true;
  };
  const auto album = save();
  ASSERT_FALSE(album.has_value());
  EXPECT_EQ(album.error(), "Sonvella is closing.");
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  int whole = 0;
  for (const auto& [name, size] : folder_listing()) {
    const int n = name[1] - '0';
    EXPECT_TRUE(read_file(album_folder() / name) == track_bytes(track_id(n))) << name;
    ++whole;
  }
  EXPECT_GE(whole, 2);
  EXPECT_LT(whole, track_count);
}

TEST_F(OfflineSave, ASaveStoppedBeforeItsFirstFileLeavesNoAlbumFolder) {
  service_.post("/__control/downloads", {{"chunkDelayMs", 2}});
  on_event_ = [&](const Seen& seen) {
    if (seen.current == "t1") offline_.stopping = true;
  };
  ASSERT_FALSE(save().has_value());
  EXPECT_FALSE(fs::exists(album_folder()));
  EXPECT_TRUE(fs::is_directory(music_));
}

// Another user who can write to the music folder made the album's folder first and planted links
// to the user's files, a FIFO and a dangling link at the names the save writes: the save writes
// through none of them, waits on none, and the user's files stay as they were.
TEST_F(OfflineSave, WhatAnotherUserPlantsAtTheSavesNamesIsNeverWrittenThrough) {
  post_catalog(true);
  const fs::path mine = root_ / "mine.txt", cover_of_mine = root_ / "photo.jpg", never = root_ / "never.txt";
  std::ofstream(mine) << "mine";
  std::ofstream(cover_of_mine) << "photo";
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(music_, fs::perms::all);
  {
    // The planting runs on this thread as user nobody when the tests run as root.
    const bool as_root = ::geteuid() == 0;
    const auto previous = as_root ? ::setfsuid(65534) : 0;
    fs::create_directory(album_folder());
    fs::permissions(album_folder(), fs::perms::all);
    fs::create_symlink(mine, album_folder() / (file_name(2) + ".part"));
    fs::create_symlink(cover_of_mine, album_folder() / "cover.jpg.part");
    ::mkfifo((album_folder() / (file_name(3) + ".part")).c_str(), 0666);
    fs::create_symlink(never, album_folder() / file_name(4));
    if (as_root) ::setfsuid(static_cast<uid_t>(previous));
  }
  const auto album = save();
  // The tracks whose temporary names were taken are missing: the save says so.
  ASSERT_FALSE(album.has_value());
  EXPECT_TRUE(album.error().starts_with("2 songs of Five couldn't be downloaded")) << album.error();
  EXPECT_TRUE(read_file(mine) == "mine");  // not a dump of the track's bytes when it fails
  EXPECT_TRUE(read_file(cover_of_mine) == "photo");
  EXPECT_FALSE(fs::exists(never));
  for (int n : {1, 5}) EXPECT_TRUE(read_file(album_folder() / file_name(n)) == track_bytes(track_id(n))) << n;
  // The dangling link keeps its name; the track took the next free one.
  EXPECT_TRUE(fs::is_symlink(album_folder() / file_name(4)));
  EXPECT_TRUE(read_file(album_folder() / "04 Song 4 (2).flac") == track_bytes(track_id(4)));
}

// On a slow link a piece goes on part-full after a quarter second: the page's progress moves
// before a whole piece (1 MiB) of the first track came. Here 64 KiB come every 100 ms; the save
// is stopped at the first such figure, so a save that waits for whole pieces runs to its end.
TEST_F(OfflineSave, ProgressMovesOnASlowLinkBeforeAWholePieceCame) {
  service_.post("/__control/downloads", {{"chunkDelayMs", 100}});
  std::atomic<std::uint64_t> early_bytes{0};
  on_event_ = [&](const Seen& seen) {
    if (seen.done == 0 && seen.bytes > 0 && seen.bytes < 1048576) {
      early_bytes = seen.bytes;
      offline_.stopping = true;
    }
  };
  const auto album = save();
  EXPECT_GT(early_bytes.load(), 0u);
  ASSERT_FALSE(album.has_value());
  EXPECT_EQ(album.error(), "Sonvella is closing.");
}

}  // namespace
}  // namespace sonvella

// Removing a local album on a real library.db with real files: the preview command, the removal
// into the freedesktop Trash (GIO, in a private home on the music folder's file system) or a
// scripted one that fails where told, the rows and the offline index it changes, and the Kestle
// check against the fake Kestle.
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "apps/desktop/library/library.h"
#include "apps/desktop/program_core.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/offline_index.h"
#include "platform/trash.h"
#include "tests/library/api/library_rows.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Everything lives below one private home, so GLib's home Trash ($XDG_DATA_HOME/Trash) is on the
// music folder's file system. Set before GLib first reads them.
fs::path private_home() {
  static const fs::path home = [] {
    fs::path folder = fs::temp_directory_path() / ("sonvella-remove-test-" + std::to_string(::getpid()));
    fs::create_directories(folder / "data");
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    return folder;
  }();
  return home;
}

class AlbumRemovalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { private_home(); }
  static void TearDownTestSuite() { fs::remove_all(private_home()); }

  void SetUp() override {
    music = private_home() / ("music-" + std::to_string(++runs_));
    app.app->manage(db.library);
    app.app->events().subscribe([this](const Event& event) {
      std::lock_guard lock(events_mutex);
      events.push_back(event.name);
    });
  }
  void TearDown() override {
    platform::use_trash(nullptr);
    fs::remove_all(music);
  }

  // A track of the album `album` (n-th of the music folder) whose file is `rel` below it.
  std::string add_track(int n, const std::string& rel, const std::string& album, std::optional<int> track_no = {},
                        const std::string& content = "") {
    const fs::path path = music / rel;
    write_file(path, content.empty() ? "audio " + std::to_string(n) : content);
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = path.string();
    spec.album_id = album;
    spec.size = std::to_string(fs::file_size(path));
    if (track_no) spec.track_no = std::to_string(*track_no);
    db.insert(spec);
    db.exec("UPDATE tracks SET folder = " + sql_text(music.string()) + " WHERE id = " + sql_text(spec.id));
    return spec.id;
  }
  std::int64_t count(const std::string& sql) {
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare(sql);
    EXPECT_TRUE(statement) << sql;
    return statement && statement->step().value_or(false) ? statement->integer(0) : -1;
  }
  std::vector<std::string> events_seen() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  // Signs in to the fake Kestle as "ada" through its device sign-in.
  Session sign_in() {
    httplib::Client client("127.0.0.1", std::stoi(kestle.base().substr(kestle.base().rfind(':') + 1)));
    const auto answer = client.Post(
        "/api/auth/device", httplib::Headers{{"X-Sonvella-App-Version", "0.4.74"}},
        R"({"appVersion":"0.4.74","deviceName":"Test","login":"ada","password":"correct horse","platform":"linux"})",
        "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    Session session{kestle.base(), json::parse(answer->body)["token"], "ada@example.com", "ada", true};
    EXPECT_TRUE(store_sign_in(*app.app, session));
    kestle.reset();
    return session;
  }
  void hold(const std::string& sha256, std::int64_t size) {
    httplib::Client client("127.0.0.1", std::stoi(kestle.base().substr(kestle.base().rfind(':') + 1)));
    client.Post("/__control/held", json{{"sha256", sha256}, {"size", size}}.dump(), "application/json");
  }
  std::size_t link_requests() {
    std::size_t found = 0;
    for (const auto& entry : kestle.log()) found += entry["path"] == "/api/library/link";
    return found;
  }
  // Every path below the root with its size (folders as -1), as `find` would list them.
  std::map<std::string, std::int64_t> listing(const fs::path& root) {
    std::map<std::string, std::int64_t> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      found[entry.path().string()] = entry.is_directory() ? -1 : static_cast<std::int64_t>(entry.file_size());
    return found;
  }

  FakeKestle kestle;
  ScopedEnv server{"SONVELLA_SERVER", kestle.base().c_str()};
  ServiceApp app;
  LibraryFixture db;
  fs::path music;
  std::mutex events_mutex;
  std::vector<std::string> events;
  static inline int runs_ = 0;
  const std::string album = local_id("loca", 1);
};

TEST_F(AlbumRemovalTest, PreviewAnswersItsKeysInOrderAndNothingForAnUnknownAlbum) {
  add_track(1, "Artist/Album/01.flac", album, 1);
  add_track(2, "Artist/Album/02.flac", album, 2);
  const auto preview = run_command(*app.app, "library_remove_preview", {{"id", album}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(answer_of(preview).dump(), R"({"songs":2,"bytes":14,"folder":")" + (music / "Artist/Album").string() +
                                           R"(","near":null,"localAlbumId":")" + album + R"("})");
  for (const char* id : {"al-online-1", "loca000000000000000000000999"}) {
    const auto none = run_command(*app.app, "library_remove_preview", {{"id", id}});
    EXPECT_EQ(answer_of(none).dump(), R"({"songs":0,"bytes":0,"folder":null,"near":null,"localAlbumId":null})");
  }
  EXPECT_TRUE(fs::exists(music / "Artist/Album/01.flac"));
}

}  // namespace
}  // namespace sonvella::test

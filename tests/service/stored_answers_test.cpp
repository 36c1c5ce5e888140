// The account key and per-account folders, stored service answers, and the offline lookups of a
// track's file.
#include <thread>

#include <gtest/gtest.h>

#include "apps/desktop/service/account.h"
#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/service/stored_answers.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

Session session_of(std::string server, std::string username) { return Session{std::move(server), "t", "e", std::move(username), false}; }

TEST(AccountKey, KnownValueAndWhatMakesItDiffer) {
  EXPECT_EQ(account_key(session_of("abc", "abc")), "a18015b03f2c119a");
  for (const char* same : {" abc", "abc/", "abc///", "https://abc", "\u2003abc\n"})
    EXPECT_EQ(account_key(session_of(same, "abc")), "a18015b03f2c119a") << same;
  for (auto [server, user] : {std::pair{"HTTPS://abc", "abc"}, {"http://abc", "abc"}, {"abc", "ABC"}, {"abc", " abc"}})
    EXPECT_NE(account_key(session_of(server, user)), "a18015b03f2c119a") << server << "|" << user;
  const std::string empty = account_key(session_of("", ""));
  EXPECT_EQ(empty, hex_digest(sha1_digest("https://\n")).substr(0, 16));
  EXPECT_EQ(hex_digest(std::string("\x00\x0f\xff", 3)), "000fff");
  EXPECT_EQ(hex_digest(""), "");
}

TEST(AccountKey, FoldersAreNamedByTheKey) {
  TestApp test;
  const Session session = session_of("abc", "abc");
  EXPECT_EQ(offline_dir(*test.app, session), test.app->folders().data / "offline" / "a18015b03f2c119a");
  EXPECT_EQ(api_cache_dir(*test.app, session), test.app->folders().cache / "api" / "a18015b03f2c119a");
  EXPECT_FALSE(std::filesystem::exists(offline_dir(*test.app, session)));
  RecordingOpener opener;
  App nameless(AppFolders{}, std::make_unique<RecordingDialogs>(), opener, 1);
  EXPECT_EQ(offline_dir(nameless, session), std::filesystem::path(".") / "offline" / "a18015b03f2c119a");
}

class StoredAnswersTest : public ::testing::Test {
 protected:
  TestApp test;
  App& app = *test.app;
  Session ada = session_of("https://kestle.example", "ada");
};

TEST_F(StoredAnswersTest, StoresWithinTheLimitAndKeepsTheOldAnswerBeyondIt) {
  EXPECT_EQ(api_cache_path(app, ada, "abc").filename(), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
  const std::string limit(max_stored_answer, 'a');
  store_api_answer(app, ada, "/api/k", limit);
  EXPECT_EQ(read_api_answer(app, ada, "/api/k"), limit);
  store_api_answer(app, ada, "/api/k", limit + "b");
  EXPECT_EQ(read_api_answer(app, ada, "/api/k"), limit);

  store_api_answer(app, ada, "/api/empty", "");
  EXPECT_EQ(read_api_answer(app, ada, "/api/empty"), std::optional<std::string>(""));
  EXPECT_FALSE(read_api_answer(app, ada, "/api/never"));
}

TEST_F(StoredAnswersTest, KeysAreExactBytesAndAccountsAreApart) {
  store_api_answer(app, ada, "/api/x?a=1&b=2", "first");
  EXPECT_FALSE(read_api_answer(app, ada, "/api/x?b=2&a=1"));
  const Session bo = session_of("https://kestle.example", "bo");
  store_api_answer(app, bo, "/api/x?a=1&b=2", "second");
  EXPECT_EQ(read_api_answer(app, ada, "/api/x?a=1&b=2"), "first");
  EXPECT_EQ(read_api_answer(app, bo, "/api/x?a=1&b=2"), "second");
}

TEST_F(StoredAnswersTest, AFolderThatCantBeMadeIsIgnored) {
  // A file where the "api" folder belongs stops even a writer who may write anywhere.
  ASSERT_TRUE(platform::replace_file(app.folders().cache / "api", "in the way"));
  store_api_answer(app, ada, "/api/k", "x");
  EXPECT_FALSE(read_api_answer(app, ada, "/api/k"));
}

TEST_F(StoredAnswersTest, ConcurrentStoresOfOneKeyNeverMix) {
  std::vector<std::string> bodies;
  for (char c = 'a'; c < 'a' + 8; ++c) bodies.emplace_back(256 * 1024, c);
  std::atomic<bool> reading{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (reading) {
      if (auto read = read_api_answer(app, ada, "/api/k")) {
        if (read->size() != bodies[0].size() || read->find_first_not_of(read->front()) != std::string::npos) ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (const auto& body : bodies)
    writers.emplace_back([&, body] {
      for (int i = 0; i < 10; ++i) store_api_answer(app, ada, "/api/k", body);
    });
  for (auto& writer : writers) writer.join();
  reading = false;
  reader.join();
  EXPECT_EQ(torn, 0);
  const auto final_answer = read_api_answer(app, ada, "/api/k");
  ASSERT_TRUE(final_answer);
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), *final_answer), bodies.end());
  for (const auto& entry : std::filesystem::directory_iterator(api_cache_dir(app, ada)))
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();  // no temporary file left
}

class OfflineLookupTest : public StoredAnswersTest {
 protected:
  std::filesystem::path tracks() { return offline_dir(app, ada) / "tracks"; }
  std::filesystem::path make(const std::filesystem::path& path, std::string_view bytes = "audio") {
    EXPECT_TRUE(platform::replace_file(path, bytes));
    return path;
  }
  void write_index(const std::string& text) { make(offline_dir(app, ada) / "albums.json", text); }
};

TEST_F(OfflineLookupTest, OlderLayoutFilesByExtensionOrder) {
  make(tracks() / "trk1.mp3");
  make(tracks() / "trk1.flac");
  EXPECT_EQ(offline_track_file(app, ada, "trk1"), tracks() / "trk1.flac");
  std::filesystem::remove(tracks() / "trk1.flac");
  std::filesystem::create_directories(tracks() / "trk1.flac");  // a folder never counts
  EXPECT_EQ(offline_track_file(app, ada, "trk1"), tracks() / "trk1.mp3");

  const std::string longest(64, 'a');
  make(tracks() / (longest + ".ogg"));
  EXPECT_TRUE(offline_track_file(app, ada, longest));
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a-b"), std::string("a.b"),
                                std::string("../tracks/trk1")})
    EXPECT_FALSE(offline_track_file(app, ada, bad)) << bad;
}

TEST_F(OfflineLookupTest, IndexEntriesWithAFolder) {
  const auto root = test.root.path() / "Music";
  const auto kept = make(root / "a" / "01.flac");
  const auto later = make(root / "b" / "01.flac");
  const nlohmann::json index = nlohmann::json::array({
      {{"albumId", "old"}, {"title", "t"}, {"artist", "a"}, {"tracks", {{"trkOld", kept.string()}}}, {"skipped", 0},
       {"bytes", 1}, {"savedAt", 1}, {"folder", nullptr}},
      {{"albumId", "a"}, {"title", "t"}, {"artist", "a"}, {"tracks", {{"trk1", kept.string()}, {"gone", (root / "x").string()}}},
       {"skipped", 0}, {"bytes", 1}, {"savedAt", 1}, {"folder", (root / "a").string()}, {"cover", true}},
      {{"albumId", "b"}, {"title", "t"}, {"artist", "a"}, {"tracks", {{"gone", later.string()}}}, {"skipped", 0},
       {"bytes", 1}, {"savedAt", 1}, {"folder", (root / "b").string()}},
  });
  write_index(index.dump(2));
  EXPECT_EQ(read_offline_albums(app, ada).size(), 3u);
  EXPECT_EQ(offline_file_for_track(app, ada, "trk1"), kept);
  EXPECT_FALSE(offline_file_for_track(app, ada, "trkOld"));  // only through the tracks folder
  EXPECT_FALSE(offline_file_for_track(app, ada, "gone"));    // the first entry naming it decides
  EXPECT_FALSE(offline_file_for_track(app, ada, "nothing"));
}

TEST_F(OfflineLookupTest, AnIndexThatDoesntReadIsEmpty) {
  const std::string entry = R"({"albumId":"a","title":"t","artist":"a","tracks":{},"skipped":0,"bytes":0,"savedAt":1)";
  struct Case {
    std::string text;
    std::size_t albums;
  };
  const Case cases[] = {
      {"", 0}, {"{}", 0}, {"[", 0}, {"[]", 0}, {"[" + entry + "}]", 1}, {"[" + entry + R"(,"x":1}])", 1},
      {"[" + entry + "}] x", 0}, {R"([{"albumId":"a","title":"t","artist":"a","tracks":{},"skipped":0,"bytes":0}])", 0},
      {"[" + entry + R"(,"cover":null}])", 0}, {"[" + entry + R"(,"albumId":"b"}])", 0},
      {R"([{"albumId":"a","title":"t","artist":"a","tracks":{},"skipped":-1,"bytes":0,"savedAt":1}])", 0},
      {R"([{"albumId":"a","title":"t","artist":"a","tracks":{},"skipped":1.5,"bytes":0,"savedAt":1}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_index(c.text);
    EXPECT_EQ(read_offline_albums(app, ada).size(), c.albums);
  }
  write_index("[" + entry + "}]");
  const auto album = read_offline_albums(app, ada).at(0);
  EXPECT_FALSE(album.folder);
  EXPECT_FALSE(album.cover);
}

}  // namespace
}  // namespace sonvella::test
